#pragma once
// One family's settings pane: every setting as one labelled row in collapsible sections,
// checked by the same rules the store uses and never corrected silently, saved into the
// window's settings map and the store, with the family's history on a second tab. The rows
// themselves are data (rows.hpp); this file builds and reads them.

#include "app/panes/rows.hpp"
#include "decision/settings.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace belnox::app {

class App;
class Chips;
class HistoryPane;
class NewsList;
class Toggle;

// A collapsible group of rows: a header that opens and closes the body.
class Section : public QWidget {
public:
    Section(QWidget* parent, const rows::Section& spec);
    void toggle();
    bool is_open() const { return open_; }
    // Live: at least one of its rows is shown (set by the pane only).
    void set_live(bool on);
    bool live() const { return live_; }
    const std::string& title() const { return title_; }
    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    QGridLayout* grid() const { return grid_; }

private:
    class Header;
    std::string title_;
    bool open_, live_ = true;
    QWidget* header_;
    QLabel* arrow_;
    QWidget* body_;
    QGridLayout* grid_;
};

// One setting's row: label in column 0, input and notes in column 1 of its section's grid.
class Field {
public:
    Field(Section* section, const std::string& key, int row, std::function<void()> changed);

    [[nodiscard]] decision::Check get() const;
    void set(const decision::Value& value);
    void show(bool on);
    bool shown() const { return shown_; }
    // The last note takes the text (GOLD when warn, DIM otherwise).
    void say(const std::string& text, bool warn);
    QString note() const;  // the last note's text
    // The last note shows what the row was built with again (a remark no longer applies).
    void restore_note();
    void set_choices(const rows::Choices& choices);
    const rows::Choices& choices() const { return choices_; }
    // Pair chips: only these stay choosable; a note below the chips gives the reason.
    std::vector<std::string> limit_to(const std::vector<std::string>& allowed,
                                      const std::string& reason);
    std::string short_label() const { return label_text_; }
    const std::string& key() const { return key_; }
    rows::Kind kind() const { return kind_; }

    QLabel* label() const { return label_; }
    QWidget* area() const { return area_; }
    // The input a user works: Toggle, QComboBox, Chips, NewsList or QLineEdit.
    QWidget* input() const { return input_; }
    QLabel* limit_note() const { return limit_note_; }
    QLabel* hours_note() const { return hours_note_; }
    QPushButton* reveal() const { return reveal_; }

private:
    void build_chips();
    void touched();  // the user worked the chips

    std::string key_;
    rows::Kind kind_;
    std::string label_text_;
    std::function<void()> changed_;
    rows::Choices choices_;
    bool shown_ = true;
    QLabel* label_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* input_ = nullptr;
    Toggle* toggle_ = nullptr;
    QComboBox* box_ = nullptr;
    Chips* chips_ = nullptr;
    NewsList* news_ = nullptr;
    QLineEdit* entry_ = nullptr;
    QPushButton* reveal_ = nullptr;
    std::vector<QLabel*> notes_;
    QString built_note_;       // the last note's text when the row was built
    QWidget* line_ = nullptr;  // the input's first line, where notes go
    QLabel* limit_note_ = nullptr;
    QLabel* hours_note_ = nullptr;
    // Hours as stored: kept until the user touches the chips, so a text the chips cannot
    // show exactly is never rewritten by loading and saving.
    std::string typed_hours_;
    bool hours_touched_ = false;
};

// Why a family's record cannot trade for its duration ("「判定時間」… …"): none chosen, or one
// its product does not offer. Absent when it can. A family with no duration never enters a
// run, whether or not its pane was opened.
std::optional<std::string> duration_problem(const decision::Record& record);

class SignalPane : public QWidget {
public:
    SignalPane(QWidget* holder, std::string name, App& app);
    ~SignalPane() override;

    const std::string& name() const { return name_; }
    void load(const decision::Record& record);
    // The shown values and one text per problem; refused values are left out.
    std::pair<decision::Record, std::vector<std::string>> collect() const;
    // Stores the shown values; problems are shown once and keep the pane dirty.
    bool save();
    void reset();
    // Puts these values into the rows, unsaved, and shows the settings tab (the trader reviews
    // and saves).
    void offer(const decision::Record& values);
    bool dirty() const { return dirty_; }
    void show_tab(const std::string& tab);  // "設定" or "履歴"
    void refresh_intake();
    // The terminal note alone, from the window's sources map (on every recount).
    void refresh_source();
    void set_message(const QString& text, QColor colour);
    QString message() const;

    // Tests and the window read rows by key.
    Field* field(const std::string& key) const;
    QWidget* editor(const std::string& key) const;
    const std::vector<Section*>& sections() const { return sections_; }
    HistoryPane* history() const { return history_; }
    QLabel* terms_line() const { return terms_line_; }
    QLabel* mart_line() const { return mart_line_; }
    QLabel* premise_line() const { return premise_line_; }
    QLabel* mode_label() const { return mode_label_; }
    QWidget* settings_area() const { return settings_area_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_head();
    QWidget* build_intake_line();
    void changed(const std::string& key);
    void apply_visibility();
    void rebuild_durations();
    void renew_duration_remark();
    void limit_pairs();
    void refresh(const decision::Record& record);
    decision::Record shown_values() const;
    std::string duration_label(const std::string& code) const;

    std::string name_;
    App& app_;
    std::map<std::string, std::unique_ptr<Field>> fields_;
    std::vector<Section*> sections_;
    bool dirty_ = false;
    bool alert_intake_ = false;
    QLabel* message_ = nullptr;
    QLabel* mode_label_ = nullptr;
    QLabel* tab_settings_ = nullptr;
    QLabel* tab_history_ = nullptr;
    QLabel* intake_label_ = nullptr;
    QLabel* terminal_note_ = nullptr;
    QPushButton* intake_button_ = nullptr;
    QLabel* terms_line_ = nullptr;
    QLabel* mart_line_ = nullptr;
    QLabel* premise_line_ = nullptr;
    QWidget* settings_area_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    HistoryPane* history_ = nullptr;
};

}  // namespace belnox::app
