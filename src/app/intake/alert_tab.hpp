#pragma once
// The alert way's tab of the intake window: the user pastes sample alert lines (or grabs
// them from MT4's alert dialog), marks each as up or down, and the learner finds the up
// word, the down word and a mark word. Every marked line is shown as it would be read, with
// the words used highlighted, and the reading is saved as a translation rule under a
// signal name. Saved rules appear as chips that bring a rule back for correction or
// deletion.
//
// The reading reaches the alert watcher through the rules store; a family record for the
// name is created in the settings store when it has none. Neither store is ever written
// while the one on disk cannot be read.

#include "app/theme.hpp"
#include "decision/settings.hpp"
#include "intake/rules.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace belnox::app {

class IntakeChip;
class Worker;

class AlertTab : public QWidget {
public:
    static constexpr int MAX_LINES = 12;  // sample lines shown at most
    static constexpr int GRAB_ROWS = 20;  // rows read from the alert dialog at most

    struct Line {
        std::string text;
        std::string mark;  // "", "up" or "down"
    };
    // The reading in force: present only while both word lists have a word.
    struct Reading {
        std::vector<std::string> high, low;
        std::string match;
    };

    AlertTab(QWidget* parent, std::vector<intake::AltRule> rules, std::function<void()> on_save);
    ~AlertTab() override;

    // Saved-rule chips from rules().
    void rebuild_chips();
    // Brings back the saved rule at index (clamped into the list).
    void pick(int index);
    // The sample lines from the paste box, or from the first alert dialog (on a worker; the
    // rows are placed when the read comes back).
    void from_paste();
    void grab();
    void place(const std::vector<std::string>& lines);
    // Marks line `row` "up" or "down"; marking it again clears the mark.
    void mark(int row, const std::string& side);
    void save();
    void remove();
    // A line on the tab's message line: SUB neutral, GREEN success, GOLD advice, RED failure.
    void set_message(const QString& text, theme::C colour);

    const std::vector<intake::AltRule>& rules() const { return rules_; }
    int cur() const { return cur_; }
    const std::vector<Line>& lines() const { return lines_; }
    const std::optional<Reading>& learned() const { return learned_; }
    bool grabbing() const;
    QString message() const;
    theme::C message_colour() const { return message_colour_; }
    QString mark_note() const;
    QString sample_text() const;
    // The chip of a sample line ("up" or "down"), or nullptr.
    IntakeChip* chip(int row, const std::string& side) const;
    std::vector<IntakeChip*> rule_chips() const { return rule_chips_; }
    QLineEdit* name_field() const { return name_; }
    QPlainTextEdit* paste_box() const { return paste_; }
    QLineEdit* high_field() const { return high_; }
    QLineEdit* low_field() const { return low_; }
    QLineEdit* mark_field() const { return match_; }
    QTextEdit* sample() const { return sample_; }
    QScrollArea* rows_area() const { return rows_area_; }
    QWidget* result_frame() const { return result_frame_; }

private:
    QWidget* build_top();
    QWidget* build_footer();
    void show_rows();
    void new_result_frame(bool with_box);
    void build_result_box();
    void relearn(bool fresh);
    void paint(const std::vector<std::string>& high, const std::vector<std::string>& low,
               bool keep_message);
    void paint_mark_note(const std::string& match);
    void write_line(const std::string& line, const std::vector<std::string>& high,
                    const std::vector<std::string>& low, const std::string& match);
    void grabbed(bool found, bool complete, const std::string& why,
                 const std::vector<std::string>& texts);

    std::vector<intake::AltRule> rules_;
    std::function<void()> on_save_;
    int cur_ = 0;
    bool picked_ = false;  // a saved rule is shown (its chip is on)
    std::vector<Line> lines_;
    std::optional<Reading> learned_;
    std::unique_ptr<Worker> worker_;  // reads the alert dialog off the window thread

    QLineEdit* name_ = nullptr;
    QWidget* chips_box_ = nullptr;
    QHBoxLayout* chips_row_ = nullptr;
    std::vector<IntakeChip*> rule_chips_;
    QPlainTextEdit* paste_ = nullptr;
    QPushButton* grab_button_ = nullptr;
    QScrollArea* rows_area_ = nullptr;
    std::vector<std::pair<IntakeChip*, IntakeChip*>> row_chips_;
    QWidget* result_host_ = nullptr;
    QVBoxLayout* result_host_box_ = nullptr;
    QPointer<QWidget> result_frame_;
    QLineEdit* high_ = nullptr;
    QLineEdit* low_ = nullptr;
    QLineEdit* match_ = nullptr;
    QLabel* match_note_ = nullptr;
    QTextEdit* sample_ = nullptr;
    QLabel* message_ = nullptr;
    theme::C message_colour_ = theme::C::SUB;
};

// The words of a HIGH or LOW field: "、" and "," count as "・"; pieces trimmed, empty ones
// dropped.
std::vector<std::string> field_words(const std::string& text);

// Why a signal name cannot be saved (without a closing "。"), or absent when it can. The
// alert grammar reads only ASCII letters, digits and "_" as a family name, so any other
// name would be saved and never trade. `read_from` names where the name is read: the alert,
// or the signal file of the file and reader ways.
inline constexpr const char* FROM_ALERT = "アラート";
inline constexpr const char* FROM_FILE = "合図ファイル";
std::optional<std::string> name_problem(const std::string& name,
                                        const char* read_from = FROM_ALERT);

// A family record added by a way whose signals do not carry the duration to trade (the
// alert rule and the reader indicator write a placeholder): disabled until the user chooses
// its duration in the family's settings, so it never trades what nobody chose.
decision::Record waiting_family(decision::Record record);
// What the user is told after such a family was added.
inline constexpr const char* WAITING_NOTE =
    "判定時間を選ぶまで、このシグナルは「無効」にしてあります（シグナルの設定で「判定時間」を選"
    "び、「有効」を入にしてください）。";

}  // namespace belnox::app
