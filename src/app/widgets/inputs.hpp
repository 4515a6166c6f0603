#pragma once
// The choosing widgets of the settings panes and the converters between them and the text
// forms the settings store keeps: an on/off switch (Toggle), a row of multi-select chips
// (Chips) and a list of news stop times (NewsList).
//
//   hours_to_set("22:00-01:59")          → {0, 1, 22, 23}
//   set_to_hours({8, 9, 20})             → "08:00-09:59,20:00-20:59"
//   csv_to_list("USDJPY、EURJPY")         → {"USDJPY", "EURJPY"}
//
// Change callbacks fire only on what the user does (a click, an added or removed time);
// set(), enable_only() and enable_all() never fire them. The painted switch and chips tell
// assistive technology their name, role (check box) and state (checked, disabled).

#include "app/theme.hpp"
#include "decision/news.hpp"

#include <QWidget>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace belnox::app {

// Weekday codes as stored and the labels the chips show.
inline const std::vector<std::pair<std::string, std::string>> DAYS{
    {"Mon", "月"}, {"Tue", "火"}, {"Wed", "水"}, {"Thu", "木"},
    {"Fri", "金"}, {"Sat", "土"}, {"Sun", "日"}};

std::set<int> hours_to_set(const std::string& spec);
std::string set_to_hours(const std::set<int>& hours);
// Whether the hour chips show spec exactly: every range runs from a full hour to minute 59
// (or the text is empty). Anything else ("08:30-10:15", "08:00-12:00", a text with no
// readable range) would change meaning if the chips rewrote it.
bool chips_show_exactly(const std::string& spec);
std::vector<std::string> csv_to_list(const std::string& text);

// The text of a number field as the number it shows, for every number field to read the same
// way: full-width digits, signs and point typed with the Japanese input method read as their
// ASCII forms (NFKC, and the minus sign U+2212 as "-"), and thousands separators between
// groups of three digits are dropped ("１，０００" → "1000"). Any other text comes back as
// typed (trimmed), for the field's check to refuse with its own reason.
std::string typed_number(const QString& text);
std::string list_to_csv(const std::vector<std::string>& items);

// A painted widget that reads as a check box to assistive technology.
class Checkable {
public:
    virtual ~Checkable() = default;
    virtual bool is_checked() const = 0;
    virtual bool is_enabled() const { return true; }
    virtual void press() = 0;  // what a click does
    // Read as a radio button (one of a group) rather than a check box.
    virtual bool is_radio() const { return false; }
};
// Installs, once, the accessibility factory for Checkable widgets.
void install_checkable_access();
// Tells assistive technology that w changed its state.
void announce_state(QWidget* w);

class Toggle : public QWidget, public Checkable {
public:
    Toggle(QWidget* parent, bool value, theme::C ground = theme::C::PANEL, int w = 42, int h = 21,
           std::function<void()> changed = {});
    bool value() const { return value_; }
    void set(bool on);  // never calls back
    bool is_checked() const override { return value_; }
    void press() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool value_;
    theme::C ground_;
    std::function<void()> changed_;
};

class Chips : public QWidget {
public:
    struct Item {
        std::string key, label;
    };
    Chips(QWidget* parent, std::vector<Item> items, int columns = 6,
          theme::C ground = theme::C::PANEL, std::function<void()> changed = {}, int width = 9,
          bool compact = false);

    void toggle(const std::string& key);
    // Disables every chip outside keys; returns the selected keys so dropped, sorted.
    std::vector<std::string> enable_only(const std::vector<std::string>& keys);
    void enable_all();
    void set(const std::vector<std::string>& keys);
    std::vector<std::string> get() const;  // in item order
    void all_on();
    void all_off();
    bool all_selected() const;
    std::vector<std::string> enabled_keys() const;
    const std::vector<Item>& items() const { return items_; }
    QWidget* chip(const std::string& key) const;  // the chip a user clicks

private:
    class Chip;
    void repaint_chips();

    std::vector<Item> items_;
    std::set<std::string> selected_, disabled_;
    std::vector<Chip*> chips_;
    std::function<void()> changed_;
};

// The note beside the reference times: which clock the United States keeps on `today` and
// which change comes next, with the day it comes.
std::string dst_note(decision::news::Date today);

class NewsList : public QWidget {
public:
    using Item = decision::news::Item;
    NewsList(QWidget* parent, theme::C ground = theme::C::PANEL,
             std::function<void()> changed = {});

    void set(const std::string& text);
    std::string get() const;
    void add();  // from the boxes of the first row
    void remove(const std::string& day, const std::string& time);
    const std::vector<Item>& items() const { return items_; }

    QComboBox* kind_box() const { return kind_; }
    QComboBox* year_box() const { return year_; }
    QComboBox* month_box() const { return month_; }
    QComboBox* day_box() const { return day_; }
    QComboBox* hour_box() const { return hour_; }
    QComboBox* minute_box() const { return minute_; }
    QComboBox* reference_box() const { return reference_; }
    QPushButton* add_button() const { return add_button_; }
    // Why the last add added nothing (a date the calendar does not have); hidden otherwise.
    QLabel* date_note() const { return date_note_; }

private:
    void repaint_items();
    void added(Item item);  // appends a new item and calls back

    theme::C ground_;
    std::vector<Item> items_;
    std::function<void()> changed_;
    QComboBox *kind_, *year_, *month_, *day_, *hour_, *minute_, *reference_;
    QWidget* date_group_;
    QPushButton* add_button_;
    QLabel* date_note_;
    QWidget* list_;
    QVBoxLayout* list_box_;
    std::vector<std::string> reference_times_;
};

}  // namespace belnox::app
