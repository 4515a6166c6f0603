#pragma once
// The intake window ("シグナルの受け取り方"): how each signal family reaches BELNOX, one tab
// per way — the reader indicator, the alert dialog (AlertTab), and signal files written by
// cooperating indicators — and the add window that adds a family by first asking its way.
//
//   auto* w = open_window(main_window, [&] { main_window->reload_cfgs(); }, "alert", "MyIndi");
//   open_add(main_window, cfgs, [&](std::optional<std::string> name) { … });
//
// Both windows are children of the main window and close with it. The intake window holds no
// input grab, so the main window stays usable; the add window does, until it closes.
//
// We ship the reader indicator as MQL4 source (BELNOX_Reader.mq4): MT4 compiles it by itself
// when it starts, and the window's texts say so.

#include "decision/settings.hpp"
#include "intake/rules.hpp"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace belnox::app {

class AlertTab;
class WayCard;

// The reader indicator shipped beside the program (res/mql4).
std::filesystem::path reader_path();
// Copies the reader to `to` with its time stamps, replacing a file there; the system's
// error text when it could not.
std::optional<std::string> copy_reader(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

class IntakeWindow : public QWidget {
public:
    static constexpr std::array<std::string_view, 3> TABS = {"reader", "alert", "file"};
    // Asks where to save the reader (the save dialog); absent when cancelled.
    using AskSave = std::function<std::optional<std::filesystem::path>(
        QWidget* parent, const std::filesystem::path& suggested)>;

    IntakeWindow(QWidget* parent, std::function<void()> on_save);

    // A tab by name (TABS) or index; false, with a line on the console, when there is none.
    bool select(const QString& name);
    bool select(int index);

    void export_reader();
    void install_reader();
    void set_ask_save(AskSave ask) { ask_save_ = std::move(ask); }
    // Tells on the reader tab that the family `name` was added for the reader to write.
    void show_added(const std::string& name);
    QLabel* reader_note() const { return reader_note_; }

    QTabWidget* tabs() const { return tabs_; }
    AlertTab* alert_tab() const { return alert_; }
    const std::vector<intake::AltRule>& rules() const;
    QPushButton* install_button() const { return install_; }

private:
    QWidget* build_reader_tab();
    QWidget* build_file_tab();

    std::function<void()> on_save_;
    AskSave ask_save_;
    QTabWidget* tabs_ = nullptr;
    AlertTab* alert_ = nullptr;
    QPushButton* install_ = nullptr;
    QLabel* reader_note_ = nullptr;
};

// Opens the intake window over parent (or brings forward the one already open there); on the
// given tab, and with the first saved rule of the given name brought back on the alert tab.
IntakeWindow* open_window(QWidget* parent, std::function<void()> on_save,
                          std::optional<QString> tab = std::nullopt,
                          std::optional<std::string> rule = std::nullopt);

// How a family arrives: ("alert", "アラート窓から読み取る") when a saved rule has exactly that
// name, else ("other", "読み取りインジ／ファイルから受け取る"); a rules store that cannot be read
// also gives other.
struct IntakeWay {
    std::string kind, label;
};
IntakeWay intake_of(const std::string& name,
                    const std::filesystem::path& rules_file = intake::rules_path());

class AddWindow : public QDialog {
public:
    static constexpr std::array<std::string_view, 3> WAYS = {"reader", "alert", "file"};
    // Called with the new family's name (file way), or with none after the intake window
    // opened from here saved or deleted a rule.
    using OnAdd = std::function<void(const std::optional<std::string>& name)>;

    AddWindow(QWidget* parent, decision::Signals cfgs, OnAdd on_add);

    void choose(const std::string& way);
    const std::string& way() const { return way_; }
    // The main button: adds the family (file way) or goes on to the intake window.
    void go();

    WayCard* card(const std::string& way) const { return cards_.at(way); }
    QWidget* name_row() const { return name_row_; }
    QLineEdit* name_field() const { return name_; }
    QPushButton* main_button() const { return main_; }
    QLabel* hint() const { return hint_; }

private:
    decision::Signals cfgs_;
    OnAdd on_add_;
    std::string way_;
    std::map<std::string, WayCard*> cards_;
    QWidget* name_row_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* main_ = nullptr;
};

AddWindow* open_add(QWidget* parent, const decision::Signals& cfgs, AddWindow::OnAdd on_add);

}  // namespace belnox::app
