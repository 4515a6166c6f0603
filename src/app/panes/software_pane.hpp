#pragma once
// The software settings pane: colour theme (a change restarts the program), version and
// update, the daily log files and their export, the manual and contact pages. The update
// check and download run on a worker; their results come back to the window thread. No
// update while a run is going: the pane says why and offers it again once the run stops.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace belnox::app {

class Worker;

class SoftwarePane : public QWidget {
public:
    using Log = std::function<void(const std::string&)>;
    using ThemeCallback = std::function<void(const std::string&)>;
    using Running = std::function<bool()>;  // whether a run is going (window thread)

    SoftwarePane(QWidget* holder, Log log, ThemeCallback on_theme, Worker& worker,
                 Running running = {});

    void refresh();
    void set_theme(const std::string& name);
    void check_update();
    void do_update();
    // Writes every day's log into one file; path given: no save dialog (tests).
    void export_log(std::optional<std::string> path = {});

    QScrollArea* scroll() const { return scroll_; }
    QLabel* update_line() const { return update_line_; }
    QPushButton* update_button() const { return update_button_; }
    QLabel* days_line() const { return days_; }
    QLabel* run_note() const { return run_note_; }
    QLabel* override_line() const { return override_line_; }
    const std::string& chosen_theme() const { return chosen_; }

private:
    QWidget* card(QWidget* body, const QString& title, const QString& hint = {});
    QLabel* row(QWidget* card, const QString& label, const QString& value,
                const QString& button = {}, std::function<void()> action = {});
    void paint_theme_chips();
    void updated_check(bool newer, std::optional<nlohmann::json> feed, const std::string& why);
    // The update button and the note under it for the run's state now.
    void paint_run_state();

    Log log_;
    ThemeCallback on_theme_;
    Worker& worker_;
    Running running_;
    bool was_running_ = false;
    QTimer* run_watch_ = nullptr;
    std::string chosen_;
    std::optional<nlohmann::json> feed_;
    QScrollArea* scroll_ = nullptr;
    QPushButton* dark_ = nullptr;
    QPushButton* light_ = nullptr;
    QLabel* update_line_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QLabel* run_note_ = nullptr;
    QLabel* override_line_ = nullptr;
    QLabel* days_ = nullptr;
};

}  // namespace belnox::app
