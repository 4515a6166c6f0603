#pragma once
// The main window (`App`): header with the run box, status strip, connection lamps, key
// panel, signal rail with one settings pane per family, and the log. It owns the settings
// map and the run (`bridge::Run`); every other thread reaches it through log() and post().
//
// Threads it starts and joins: the alert watcher (for its whole life), a worker for the
// periodic ticks (health lamps, idle tick, status poll) and a worker for longer tasks
// (update, connection check). The run's own threads belong to bridge::Run.

#include "bridge/run.hpp"
#include "common/log.hpp"
#include "decision/settings.hpp"
#include "local/health.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace belnox::intake {
class AlertWatch;
}
namespace belnox::broker {
class ToApi;
}
namespace belnox::bridge {
struct BalanceRead;
}

namespace belnox::app {

class Card;
class CheckDialog;
class EnvChip;
class InfoDialog;
class KeyPanel;
class Lamp;
class SignalPane;
class SoftwarePane;
class Splash;
class StatusChip;
class Worker;

// Puts a family's record into the map, replacing the one there.
void put(decision::Signals& signals, const std::string& name, decision::Record record);

struct AppOptions {
    std::optional<std::filesystem::path> spool;  // default: MT4's common Files folder
    bool watch_alerts = true;                    // run the alert watcher
    double order_wait_sec = 30.0;                // how long a run's end waits for orders sent
    double close_wait_sec = 60.0;                // how long closing waits for the run to end
    bool exit_guard = true;                      // end the process if closing hangs
    int poll_ms = 15000;                         // status poll during a run
    int health_ms = 5000;                        // lamp repaint
    int idle_ms = 10000;                         // idle tick while stopped (the first at 1.5 s)
    // What the lamps show, worked out on the tick worker; empty: local::health::summary.
    std::function<std::vector<local::health::Row>(const std::filesystem::path& spool,
                                                  const local::health::RunFacts& run)>
        health;
    // Starts the program again for a new theme; false when it could not.
    std::function<bool(const QString& program)> restart;
};

class App : public QWidget {
public:
    static constexpr int IDLE_FIRST_MS = 1500;
    static constexpr int MIN_WIDTH = 1040, MIN_HEIGHT = 640;

    explicit App(Splash* splash = nullptr, AppOptions options = {});
    ~App() override;

    // Any thread: a line in the log box (through the window thread) and in the daily log.
    void log(const std::string& text);

    // Window thread.
    void refresh_health();
    void refresh_cards();
    void reload_cfgs();
    void added(const std::string& name);
    void restart_for_theme(const std::string& name);
    void pick(const std::string& name, bool forced = false);
    void show_about();
    bool may_leave();
    void remove_family();
    void start(const std::string& env);
    void stop();
    // Stores one family's record in the map and the store; the reason when it failed.
    std::optional<std::string> store_family(const std::string& name,
                                            const decision::Record& record);

    // The families as a run gets them: an enabled family with no duration (or one its
    // product does not offer) goes in disabled, with a line in the log the first time.
    decision::Signals run_signals();

    // The family's terminal from the sources map; empty when unknown.
    std::string terminal_of(const std::string& family) const;
    // Opens the intake window for a family's pane (its rule picked when read from alerts).
    void open_intake(const std::string& family, bool alert);
    CheckDialog* check_dialog() const;
    InfoDialog* info_dialog() const;

    bool running() const { return running_; }
    bool run_ended() const;  // the last run (if any) has fully ended
    const std::string& env() const { return env_; }
    const decision::Signals& cfgs() const { return cfgs_; }
    // The balance the status poll last read; absent before the first one (window thread).
    std::optional<double> last_balance() const { return last_balance_; }
    const std::optional<std::string>& current() const { return cur_; }
    SignalPane* pane(const std::string& name) const;
    SoftwarePane* software_pane() const { return software_; }
    KeyPanel* keys() const { return keys_; }
    EnvChip* env_chip() const { return env_chip_; }
    StatusChip* chip(const std::string& key) const { return chips_.at(key); }
    Lamp* lamp(int index) const { return lamps_.at(index); }
    QPlainTextEdit* log_box() const { return log_box_; }
    QWidget* holder() const { return holder_; }
    bridge::Run& run() { return *run_; }
    const std::filesystem::path& spool() const { return spool_; }
    int log_lines_shown() const;
    bool log_large() const { return log_large_; }
    // The lines that reached the log box so far (tests, the closing summary).
    std::vector<std::string> lines() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Sources {
        std::map<std::string, std::string> by_family;  // family → terminal label
        std::vector<std::string> senders;
        // Names whose signal files arrive in the spool with no family of that name here: a
        // run set up in this window leaves them alone.
        std::vector<std::string> strangers;
    };

    // Layout.
    QWidget* build_header();
    QWidget* build_strip();
    QWidget* build_connection_row();
    QWidget* build_rail();
    QWidget* build_log();
    void build_cards();
    void show_guide();
    void tidy_holder();
    void set_live_band(bool on);
    void set_log_large(bool large);
    // The large log's lines: 18, or fewer when the window has not the room for them.
    int large_log_lines() const;
    void show_log_end();
    void paint_about_button(bool shown);
    void show_run_buttons(bool running, const std::string& env);
    void update_start_buttons();

    // Window queue.
    void handle_log(const std::string& text);
    void set_chip(const std::string& key, const std::string& text, int colour);

    // Ticks.
    // Paints the lamps from a repaint's answer (absent: it could not be worked out).
    void health_painted(const std::optional<std::vector<local::health::Row>>& summary);
    void idle_tick();
    void poll();
    void polled(const bridge::RunView& view, const bridge::BalanceRead& balance);
    void alert_arrived();
    std::vector<std::string> family_names() const;
    void recount_sources(const std::vector<std::string>& families);
    // Cards and the panes' intake lines after a recount.
    void show_sources();
    std::shared_ptr<const Sources> sources() const;
    // Says once in the log for each name whose files arrive with no family here.
    void note_strangers();

    // Buttons of the connection row and the MT4 lamp.
    void connection_test(QPushButton* button);
    void show_trade_info();
    void show_mt4_list();
    void show_intake_help();

    // Run.
    void on_run_end(const bridge::StopReason& why);
    void watch_feed();
    void enter_stopped();

    // Close.
    void begin_close();
    void finish_close();
    void add_family();

    AppOptions options_;
    std::filesystem::path spool_;
    LogSink previous_sink_;
    decision::Signals cfgs_;
    bool store_unreadable_ = false;  // the settings store is there but cannot be read
    std::optional<double> last_balance_;
    std::map<std::string, QPointer<SignalPane>> panes_;
    std::map<std::string, Card*> cards_;
    std::optional<std::string> cur_;
    std::string env_ = "unknown", key_;
    bool running_ = false;
    bool closing_started_ = false, closed_ = false;
    std::atomic<bool> closing_{false};
    bool log_large_ = false;
    bool health_pending_ = false;
    bool health_again_ = false;   // asked while one was pending: one more follows it
    bool health_failed_ = false;  // the last repaint could not work the lamps out (said once)
    int open_at_close_ = 0;
    double close_deadline_ = 0;

    // Written by the poll (worker), read by the window thread.
    mutable std::mutex state_mutex_;  // guards balance_ok_, balance_at_, feed_at_, sources_
    bool balance_ok_ = false;
    std::optional<double> balance_at_, feed_at_;
    std::shared_ptr<const Sources> sources_;

    // Widgets.
    QWidget* band_top_ = nullptr;
    QWidget* band_bottom_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* about_button_ = nullptr;
    EnvChip* env_chip_ = nullptr;
    QWidget* run_box_ = nullptr;
    QPushButton* start_practice_ = nullptr;
    QPushButton* start_live_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    std::map<std::string, StatusChip*> chips_;
    std::vector<Lamp*> lamps_;
    KeyPanel* keys_ = nullptr;
    QWidget* rail_ = nullptr;
    QVBoxLayout* rail_box_ = nullptr;
    QWidget* main_area_ = nullptr;
    QWidget* holder_ = nullptr;
    QVBoxLayout* holder_box_ = nullptr;
    QPointer<QWidget> guide_;
    QPointer<CheckDialog> check_;
    QPointer<InfoDialog> info_;
    SoftwarePane* software_ = nullptr;
    QPlainTextEdit* log_box_ = nullptr;
    QPushButton* grow_button_ = nullptr;
    bool run_box_frozen_ = false;

    mutable std::mutex lines_mutex_;
    std::vector<std::string> lines_;

    QTimer health_timer_, idle_timer_, poll_timer_;
    QTimer feed_timer_;  // during a run, until its contract feed is first ready
    std::unique_ptr<Worker> ticks_, tasks_;
    std::unique_ptr<bridge::Run> run_;
    std::shared_ptr<broker::ToApi> poll_api_;  // the status poll's own client, used on ticks_
    std::atomic<bool> run_over_{true};
    std::unique_ptr<intake::AlertWatch> alert_watch_;
    std::set<std::string> strangers_told_;
    std::set<std::string> held_told_;  // families run_signals held back, told in the log
    std::thread alert_thread_;

    // Ends the process if the teardown after close hangs.
    std::mutex guard_mutex_;
    std::condition_variable guard_wake_;
    bool guard_cancelled_ = false;
    std::thread exit_guard_;
};

}  // namespace belnox::app
