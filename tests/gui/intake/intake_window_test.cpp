// The intake window, its alert tab and the add window, driven through their real widgets:
// learning a reading from marked sample lines, saving it as a rule the running alert watcher
// uses, grabbing lines from a stand-in alert dialog, installing the reader indicator into a
// stand-in MT4 terminal, and adding a family by its way.
#include "app/intake/intake_window.hpp"
#include "app/diagnostics/check_dialog.hpp"
#include "app/diagnostics/info_dialog.hpp"
#include "app/intake/alert_tab.hpp"
#include "app/intake/intake_chips.hpp"
#include "app_fixture.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"
#include "intake/rules.hpp"
#include "support/fake_alert_windows.hpp"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>

#include <fstream>

namespace belnox::app {
namespace {
using namespace testing;
namespace fs = std::filesystem;
using belnox::testing::FakeAlertWindows;
using theme::C;

// The first line is marked up and the second down in the tests; the third shares neither telling
// word, so it stays unmarked and must not be read.
const std::vector<std::string> SAMPLE = {"買いシグナル発生 USDJPY M1", "売りシグナル発生 EURJPY M1",
                                         "決済 GBPJPY M1"};

void press(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Replaces a field's text the way a user does: select all, then type (one key event that
// carries the text, as an input method delivers Japanese).
void retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    // Backspace removes the selected text, so an empty text leaves the field empty and sends no
    // further event.
    QTest::keyClick(field, Qt::Key_Backspace);
    if (text.isEmpty()) return;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

// Builds a vector of std::string from literals so it compares directly with the learned word
// lists.
std::vector<std::string> words(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// Binary mode keeps the text byte for byte, so read_file later returns exactly what was written.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Each test gets a temporary home, its own alert windows and APPDATA inside that home. The window
// is held by a QPointer because closing destroys it, which turns the pointer null.
class Intake : public ::testing::Test {
protected:
    Home home;
    FakeAlertWindows alerts;
    ScopedEnv appdata{"APPDATA", (home.dir / "appdata").string()};
    QPointer<IntakeWindow> window;

    // Waits up to 5 s for the window to be destroyed, then closes any add window still visible, so
    // no top-level widget carries over into the next test.
    void TearDown() override {
        if (window) window->close();
        wait_for([&] { return window.isNull(); }, 5000);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && dynamic_cast<AddWindow*>(w)) w->close();
    }

    // Opens on the alert tab with a save callback that counts calls in saves; rule, when given,
    // names a stored rule to open at.
    AlertTab* open_alert(std::optional<std::string> rule = std::nullopt) {
        window = open_window(
            nullptr, [this] { ++saves; }, QStringLiteral("alert"), rule);
        return window->alert_tab();
    }
    // Joins the lines with "\n" into the paste box and presses the read button, as a user pasting
    // copied alert lines does.
    void paste(AlertTab* tab, const std::vector<std::string>& lines) {
        tab->paste_box()->setPlainText(theme::q(join(lines, "\n")));
        press(tab->findChild<QPushButton*>("read_paste"));
    }
    // Chips are named side_row, so row 1's down chip is "down_1"; findChild gives nullptr when no
    // such row was placed.
    QAbstractButton* mark_chip(AlertTab* tab, int row, const char* side) {
        return tab->findChild<QAbstractButton*>(QString("%1_%2").arg(side).arg(row));
    }
    // The sample lines marked: the first up, the second down, under the name given.
    AlertTab* learned_sample(const char* name = "MyIndi") {
        AlertTab* tab = open_alert();
        retype(tab->name_field(), QString::fromUtf8(name));
        paste(tab, SAMPLE);
        press(mark_chip(tab, 0, "up"));
        press(mark_chip(tab, 1, "down"));
        return tab;
    }
    // Writes a store holding just this one rule; a failed save stops the test.
    void store_rule(const std::string& name, std::vector<std::string> high,
                    std::vector<std::string> low, const std::string& match) {
        intake::AltRule r;
        r.name = name;
        r.high = std::move(high);
        r.low = std::move(low);
        r.match = match;
        ASSERT_TRUE(intake::save({r}));
    }
    // Counts calls of the window's save callback; refused or failed saves must leave it at 0.
    int saves = 0;
};

// ---- the window ---------------------------------------------------------------------------

TEST_F(Intake, select_takes_a_tab_name_or_index_and_the_window_holds_no_grab) {
    // Opening on "alert" must land on index 1, which puts "reader" at 0 and "file" at 2.
    window = open_window(nullptr, {}, QStringLiteral("alert"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    EXPECT_EQ(window->windowTitle(), "シグナルの受け取り方");
    EXPECT_TRUE(window->select(2));
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_TRUE(window->select(QStringLiteral("reader")));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    // An unknown name or an index past the last tab returns false and leaves the current tab where
    // it was.
    EXPECT_FALSE(window->select(QStringLiteral("zzz")));
    EXPECT_FALSE(window->select(3));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    window->close();
    EXPECT_TRUE(wait_for([&] { return window.isNull(); }, 5000));  // destroyed on close
}

TEST_F(Intake, intake_of_tells_alert_families_from_others) {
    // A stored rule naming the family makes intake_of report "alert"; a family without a rule is
    // "other".
    store_rule("MyIndi", {"買い"}, {"売り"}, "");
    EXPECT_EQ(intake_of("MyIndi").kind, "alert");
    EXPECT_EQ(intake_of("MyIndi").label, "アラート窓から読み取る");
    EXPECT_EQ(intake_of("Kestrel").kind, "other");
    EXPECT_EQ(intake_of("Kestrel").label, "読み取りインジ／ファイルから受け取る");
    // A rules file that cannot be parsed counts as no rules at all, so the same family falls back
    // to "other".
    write_text(intake::rules_path(), "{ not json");
    EXPECT_EQ(intake_of("MyIndi").kind, "other");
}

TEST_F(Intake, the_file_tab_shows_the_format_for_indicator_makers_on_request) {
    window = open_window(nullptr, {}, QStringLiteral("file"));
    auto* toggle = window->findChild<QPushButton*>("format_toggle");
    auto* text = window->findChild<QPlainTextEdit*>("format_text");
    ASSERT_TRUE(toggle && text);
    // The format text starts hidden; the toggle's leading arrow follows its state, ▸ while closed
    // and ▾ while open.
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(toggle->text().startsWith("▸"));
    press(toggle);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(toggle->text().startsWith("▾"));
    EXPECT_TRUE(text->toPlainText().contains("sig_<GMT秒>_<ChartID>_<連番>.txt"));
    EXPECT_TRUE(text->toPlainText().contains("Kestrel:USDJPY High 15sec"));
}

// ---- the alert tab: learning ---------------------------------------------------------------

TEST_F(Intake, marking_the_two_sample_lines_learns_buy_and_sell_words) {
    AlertTab* tab = open_alert();
    // Before any lines are read there are no rows, so the chip lookup yields nullptr.
    EXPECT_EQ(mark_chip(tab, 0, "up"), nullptr);  // no rows before lines are placed
    retype(tab->name_field(), QStringLiteral("MyIndi"));
    paste(tab, SAMPLE);
    ASSERT_EQ(tab->lines().size(), 3u);
    // Freshly read lines carry no mark until a chip is pressed.
    for (const auto& l : tab->lines()) EXPECT_EQ(l.mark, "");
    press(mark_chip(tab, 0, "up"));
    press(mark_chip(tab, 1, "down"));

    EXPECT_EQ(tab->high_field()->text(), "買い");
    EXPECT_EQ(tab->low_field()->text(), "売り");
    ASSERT_TRUE(tab->learned());
    EXPECT_EQ(tab->learned()->high, words({"買い"}));
    EXPECT_TRUE(tab->message().contains("2行とも")) << tab->message();
    EXPECT_TRUE(tab->message().contains("目印」が空")) << tab->message();
    EXPECT_EQ(tab->message_colour(), C::GOLD);
    EXPECT_TRUE(tab->mark_note().startsWith("★空です")) << tab->mark_note();
    EXPECT_TRUE(tab->sample_text().contains("○ 買いシグナル発生 USDJPY M1"));
    EXPECT_FALSE(tab->sample_text().contains("決済"));  // unmarked lines are not shown

    // The result box's line edits are captured before typing so the same widgets can be compared
    // afterwards.
    const auto fields = tab->result_frame()->findChildren<QLineEdit*>();
    // With both words learned but no mark word, the message is gold and the note starts with ★;
    // typing a mark word turns both green and plain.
    retype(tab->mark_field(), QStringLiteral("シグナル"));
    EXPECT_EQ(tab->learned()->match, "シグナル");
    EXPECT_TRUE(tab->message().contains("正しく読み取れました")) << tab->message();
    EXPECT_EQ(tab->message_colour(), C::GREEN);
    EXPECT_FALSE(tab->mark_note().contains("★"));
    // Typing never rebuilds the result box: the same three fields stay.
    EXPECT_EQ(tab->result_frame()->findChildren<QLineEdit*>(), fields);
    EXPECT_EQ(fields.size(), 3);
}

TEST_F(Intake, an_edited_word_breaks_the_reading_and_the_right_one_restores_it) {
    // The sample's first line is marked up and its second down under the name MyIndi.
    AlertTab* tab = learned_sample();
    // A high word that no up line contains leaves one of the two marked lines unread, and that
    // line is starred in the sample.
    retype(tab->high_field(), QStringLiteral("かいかい"));
    EXPECT_EQ(tab->learned()->high, words({"かいかい"}));
    EXPECT_TRUE(tab->message().contains("2行のうち 1行しか読み取れません")) << tab->message();
    EXPECT_TRUE(tab->sample_text().contains("★ 買いシグナル発生"));
    retype(tab->high_field(), QStringLiteral("買い"));
    EXPECT_TRUE(tab->message().contains("2行とも")) << tab->message();
    // Words may be split by "・", "、", "," or spaces; empty pieces from a trailing separator are
    // dropped, so both inputs give {"買い", "BUY"}.
    retype(tab->high_field(), QStringLiteral("買い・BUY"));
    EXPECT_EQ(tab->learned()->high, words({"買い", "BUY"}));
    retype(tab->high_field(), QStringLiteral("買い、 BUY ,"));
    EXPECT_EQ(tab->learned()->high, words({"買い", "BUY"}));
    // With the high word emptied there is no reading at all, and the message asks for both words.
    retype(tab->high_field(), QString());
    EXPECT_FALSE(tab->learned());
    EXPECT_TRUE(tab->message().contains("両方を入れてください"));
}

TEST_F(Intake, the_sample_highlights_the_words_and_the_asset_it_read) {
    AlertTab* tab = learned_sample();
    retype(tab->mark_field(), QStringLiteral("シグナル"));
    // Walks every fragment of the sample document and records the background of those that carry a
    // brush, keyed by the fragment's text, so each highlighted piece must sit in a fragment of its
    // own.
    std::map<QString, QColor> lit;  // highlighted piece → its ground
    for (QTextBlock b = tab->sample()->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().background().style() != Qt::NoBrush)
                lit[it.fragment().text()] = it.fragment().charFormat().background().color();
    // Up words are lit green, down words red, the mark word blue and each asset read gold.
    EXPECT_EQ(lit[QStringLiteral("買い")], theme::color(C::GREEN));
    EXPECT_EQ(lit[QStringLiteral("売り")], theme::color(C::RED));
    EXPECT_EQ(lit[QStringLiteral("シグナル")], theme::color(C::BLUE));
    EXPECT_EQ(lit[QStringLiteral("USDJPY")], theme::color(C::GOLD));
    EXPECT_EQ(lit[QStringLiteral("EURJPY")], theme::color(C::GOLD));
}

TEST_F(Intake, marks_switch_off_again_and_chips_tell_their_state) {
    AlertTab* tab = open_alert();
    paste(tab, SAMPLE);
    // One marked line alone gives no reading; the message asks for one line of each and counts the
    // marks, here one up and no down.
    press(mark_chip(tab, 0, "up"));
    EXPECT_FALSE(tab->learned());
    EXPECT_TRUE(tab->message().contains("1つずつ")) << tab->message();
    EXPECT_TRUE(tab->message().contains("上1行 / 下0行")) << tab->message();
    press(mark_chip(tab, 1, "down"));
    EXPECT_TRUE(tab->learned());

    QAbstractButton* down = mark_chip(tab, 1, "down");
    // A chip shows to accessibility as a checked check box named by its direction followed by the
    // line's text.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(down);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_TRUE(a->state().checked);
    EXPECT_EQ(a->text(QAccessible::Name), "下向き 売りシグナル発生 EURJPY M1");

    press(down);  // the chip that is on: the mark goes
    EXPECT_EQ(tab->lines()[1].mark, "");
    EXPECT_FALSE(a->state().checked);
    EXPECT_FALSE(tab->learned());
    // Up and down of one line exclude each other.
    press(mark_chip(tab, 0, "down"));
    EXPECT_EQ(tab->lines()[0].mark, "down");
    EXPECT_FALSE(mark_chip(tab, 0, "up")->isChecked());
}

TEST_F(Intake, every_kind_of_chip_does_through_its_accessible_actions_what_a_click_does) {
    // One stored rule so the tab shows exactly one rule chip.
    store_rule("Other", {"up"}, {"down"}, "");
    AlertTab* tab = open_alert();
    paste(tab, SAMPLE);
    // Fails at once when the widget offers no action interface or lacks the named action, then
    // performs it as assistive technology would.
    auto act = [](QWidget* w, const QString& action) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(action))
            << a->actionInterface()->actionNames().join(",");
        a->actionInterface()->doAction(action);
    };
    // A line's chips, by either action, mark the line as a click does.
    act(mark_chip(tab, 0, "up"), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(tab->lines()[0].mark, "up");
    act(mark_chip(tab, 1, "down"), QAccessibleActionInterface::pressAction());
    EXPECT_EQ(tab->lines()[1].mark, "down");
    EXPECT_TRUE(tab->learned().has_value());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(mark_chip(tab, 0, "up"))->state().checked);
    act(mark_chip(tab, 0, "up"), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(tab->lines()[0].mark, "");
    // A saved rule's chip brings the rule back.
    ASSERT_EQ(tab->rule_chips().size(), 1u);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(tab->rule_chips()[0])
                    ->text(QAccessible::Name)
                    .endsWith("Other"));
    // Toggling the rule chip loads that rule, which fills the name field with the rule's name.
    act(tab->rule_chips()[0], QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(tab->name_field()->text(), "Other");
    // The file tab's format toggle shows the format.
    auto* format = window->findChild<QPushButton*>("format_toggle");
    act(format, QAccessibleActionInterface::toggleAction());
    // Waits up to 2 s, since the toggle need not show the text within the same call.
    EXPECT_TRUE(
        wait_for([&] { return !window->findChild<QWidget*>("format_text")->isHidden(); }, 2000));
}

TEST_F(Intake, lines_without_telling_words_keep_the_learners_problems_on_the_message_line) {
    AlertTab* tab = open_alert();
    // Both lines differ only in their assets, so no word is found only on the up line and no
    // reading results.
    paste(tab, {"シグナル USDJPY", "シグナル GBPJPY"});
    press(mark_chip(tab, 0, "up"));
    press(mark_chip(tab, 1, "down"));
    EXPECT_FALSE(tab->learned());
    EXPECT_EQ(tab->high_field()->text(), "");
    EXPECT_EQ(tab->low_field()->text(), "");
    // Problems go to the message line: it opens with the missing up-only word and ends by
    // suggesting another line or typing the words below.
    EXPECT_TRUE(tab->message().startsWith("「上」の行だけに出てくる言葉が見つかりません　"))
        << tab->message();
    EXPECT_TRUE(tab->message().endsWith("\n別の行を押すか、下の欄に言葉を直接入れてください。"));
    EXPECT_EQ(tab->message_colour(), C::GOLD);
    // Words typed by hand take over.
    retype(tab->high_field(), QStringLiteral("USD"));
    retype(tab->low_field(), QStringLiteral("GBP"));
    EXPECT_EQ(tab->learned()->high, words({"USD"}));
    EXPECT_TRUE(tab->message().contains("2行とも")) << tab->message();
}

TEST_F(Intake, english_lines_learn_buy_and_an_empty_box_asks_for_lines) {
    AlertTab* tab = open_alert();
    // An empty paste places no rows and asks for lines to be pasted.
    paste(tab, {});
    EXPECT_TRUE(tab->message().contains("貼り付けてください")) << tab->message();
    // Four pasted lines become two rows: the blank one is dropped, surrounding spaces are trimmed
    // and the repeated first line appears once.
    paste(tab, {"BUY NOW USDJPY", "", "  SELL NOW EURJPY  ", "BUY NOW USDJPY"});
    ASSERT_EQ(tab->lines().size(), 2u);
    EXPECT_EQ(tab->lines()[1].text, "SELL NOW EURJPY");
    press(mark_chip(tab, 0, "up"));
    press(mark_chip(tab, 1, "down"));
    EXPECT_EQ(tab->learned()->high, words({"BUY"}));
    EXPECT_EQ(tab->learned()->low, words({"SELL"}));
}

TEST_F(Intake, twelve_lines_scroll_and_the_result_box_stays_below_them) {
    AlertTab* tab = open_alert();
    // Waits for exposure so the geometry checked below comes from a real layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    std::vector<std::string> many;
    // Fifteen distinct lines, yet only 12 rows are placed.
    for (int i = 0; i < 15; ++i) many.push_back("買いシグナル USDJPY " + std::to_string(i));
    paste(tab, many);
    ASSERT_EQ(tab->lines().size(), 12u);
    press(mark_chip(tab, 0, "up"));
    // Lets the layout catch up after the mark before sizes are compared.
    QApplication::processEvents();
    QScrollArea* area = tab->rows_area();
    // The rows' widget is taller than the viewport, so the area scrolls; the result frame is laid
    // out below the area and outside it, never scrolled away.
    EXPECT_GT(area->widget()->height(), area->viewport()->height());
    QPoint frame = tab->result_frame()->mapTo(tab, QPoint(0, 0));
    EXPECT_GE(frame.y(), area->geometry().bottom());
    EXPECT_FALSE(area->isAncestorOf(tab->result_frame()));
    // The save button stays inside the window.
    auto* save = tab->findChild<QPushButton*>("save_rule");
    // The bottom edge of the save button, mapped into window coordinates, must not pass the
    // window's height.
    EXPECT_LE(save->mapTo(window, QPoint(0, save->height())).y(), window->height());
}

// ---- the alert tab: grabbing ---------------------------------------------------------------

TEST_F(Intake, grabbing_twenty_rows_places_twelve) {
    SKIP_WITHOUT_ALERT_STAND_INS();
    // Twenty buy rows and a sell row after them; only the first 12 are taken, so the 21st row must
    // never appear.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back({"12:00:" + std::to_string(10 + i), "USDJPY,M1",
                        "買いシグナル発生 No." + std::to_string(i) + " USDJPY"});
    rows.push_back({"12:01:00", "USDJPY,M1", "売りシグナル発生 (21st row, never read)"});
    alerts.put_rows("mt4", rows);
    AlertTab* tab = open_alert();
    press(tab->findChild<QPushButton*>("grab"));
    // Grabbing runs in the background, so this waits up to 10 s for it to finish with lines
    // placed.
    ASSERT_TRUE(wait_for([&] { return !tab->grabbing() && !tab->lines().empty(); }, 10000));
    ASSERT_EQ(tab->lines().size(), 12u);
    EXPECT_EQ(tab->lines()[0].text, "買いシグナル発生 No.0 USDJPY");
    EXPECT_EQ(tab->lines()[11].text, "買いシグナル発生 No.11 USDJPY");
    EXPECT_TRUE(tab->message().contains("12行 並べました")) << tab->message();
}

TEST_F(Intake, grabbing_tells_why_nothing_came) {
    SKIP_WITHOUT_ALERT_STAND_INS();
    struct Case {
        const char* name;
        // A null json skips creating the window, so the first case has no alert window at all.
        nlohmann::json window;  // absent: no alert window at all
        const char* said;
        C colour;
    };
    const Case cases[] = {
        {"no window", nullptr, "「アラート」の窓が見つかりません。", C::GOLD},
        {"empty rows",
         {{"title", "アラート"}, {"rows", {{"", " ", "  "}, {"", "", ""}}}},
         "アラート窓に行がありません",
         C::GOLD},
        {"hung",
         {{"title", "Alert"}, {"rows", {{"12:00", "USDJPY", "x"}}}, {"hang_at_row", 0}},
         "取り込めません … ★行 0 で返事がありません",
         C::RED},
    };
    // Each case starts from a fresh window and alert window; the window is closed and destroyed
    // before the next case opens its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.remove("mt4");
        if (!c.window.is_null()) alerts.put("mt4", c.window);
        AlertTab* tab = open_alert();
        press(tab->findChild<QPushButton*>("grab"));
        // Waits, with the helper's default timeout, until grabbing ends with some message shown.
        ASSERT_TRUE(wait_for([&] { return !tab->grabbing() && !tab->message().isEmpty(); }));
        EXPECT_TRUE(tab->message().startsWith(QString::fromUtf8(c.said))) << tab->message();
        EXPECT_EQ(tab->message_colour(), c.colour);
        EXPECT_TRUE(tab->lines().empty());
        window->close();
        wait_for([&] { return window.isNull(); }, 5000);
    }
}

// ---- the alert tab: saving and deleting ----------------------------------------------------

TEST_F(Intake, names_the_alert_grammar_cannot_read_are_refused_on_save) {
    struct Case {
        const char* name;
        const char* said;
    };
    // Each name is refused with its own reason: empty, a colon, a space, non-ASCII letters, and a
    // hyphen outside letters, digits and "_".
    const Case cases[] = {
        {"", "シグナル名を入れてください"},
        {"A:B", "「:」"},
        {"A B", "「:」や空白"},
        {"ドル円", "ほかの文字の名前はアラートから読み取れず"},
        {"My-Indi", "半角の英字・数字・「_」"},
    };
    AlertTab* tab = learned_sample();
    // The same learned tab is reused; each case retypes the name and presses save again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        retype(tab->name_field(), QString::fromUtf8(c.name));
        press(tab->findChild<QPushButton*>("save_rule"));
        EXPECT_TRUE(tab->message().contains(QString::fromUtf8(c.said))) << tab->message();
        EXPECT_EQ(tab->message_colour(), C::GOLD);
    }
    // After every refusal, neither store exists and the save callback was never called.
    EXPECT_FALSE(fs::exists(intake::rules_path()));
    EXPECT_FALSE(fs::exists(decision::store_path()));
    EXPECT_EQ(saves, 0);
}

TEST_F(Intake, saving_needs_a_reading_first) {
    AlertTab* tab = open_alert();
    retype(tab->name_field(), QStringLiteral("MyIndi"));
    // A name but no marked lines: save asks for the up and down lines first and writes nothing.
    press(tab->findChild<QPushButton*>("save_rule"));
    EXPECT_EQ(tab->message(), "先に上下の行を押してください");
    EXPECT_FALSE(fs::exists(intake::rules_path()));
}

TEST_F(Intake, an_unreadable_store_is_never_overwritten_by_a_save) {
    // Each store is made unreadable in turn while the other is removed, so the other's absence
    // afterwards proves that nothing at all was written.
    for (bool rules_broken : {true, false}) {
        SCOPED_TRACE(rules_broken ? "rules store" : "settings store");
        const fs::path broken = rules_broken ? intake::rules_path() : decision::store_path();
        const fs::path other = rules_broken ? decision::store_path() : intake::rules_path();
        fs::remove(other);
        write_text(broken, "{ \"rules\": [ broken");
        AlertTab* tab = learned_sample();
        press(tab->findChild<QPushButton*>("save_rule"));
        EXPECT_EQ(tab->message_colour(), C::RED);
        EXPECT_TRUE(tab->message().contains("保存をやめました")) << tab->message();
        EXPECT_FALSE(tab->message().contains("保存しました"));
        // The broken store keeps its exact bytes: a save over an unreadable store stops in red
        // instead of replacing it.
        EXPECT_EQ(read_file(broken), "{ \"rules\": [ broken");
        EXPECT_FALSE(fs::exists(other));  // neither store was written
        EXPECT_EQ(saves, 0);
        fs::remove(broken);
        window->close();
        wait_for([&] { return window.isNull(); }, 5000);
    }
}

TEST_F(Intake, a_store_that_cannot_be_written_is_never_reported_as_saved) {
    // A folder in place of the temporary file that every store write goes through.
    fs::path rules_part = intake::rules_path(), settings_part = decision::store_path();
    // Appends ".part" to each store path to name the temporary file used while writing it.
    rules_part += ".part";
    settings_part += ".part";
    // With the rules write blocked, nothing is written, not even the family settings, and the
    // message is red.
    fs::create_directories(rules_part);
    AlertTab* tab = learned_sample();
    press(tab->findChild<QPushButton*>("save_rule"));
    EXPECT_EQ(tab->message_colour(), C::RED);
    EXPECT_TRUE(tab->message().contains("書けません")) << tab->message();
    EXPECT_FALSE(fs::exists(intake::rules_path()));
    EXPECT_FALSE(fs::exists(decision::store_path()));  // no family without its rule
    EXPECT_EQ(saves, 0);

    // The rule is written but the family's settings are not: said so, never "saved".
    fs::remove(rules_part);
    fs::create_directories(settings_part);
    press(tab->findChild<QPushButton*>("save_rule"));
    EXPECT_EQ(tab->message_colour(), C::RED);
    EXPECT_TRUE(tab->message().contains("シグナルの設定を保存できませんでした")) << tab->message();
    EXPECT_EQ(intake::load().size(), 1u);
    EXPECT_FALSE(fs::exists(decision::store_path()));
}

TEST_F(Intake, a_saved_rule_comes_back_as_a_chip_and_is_deleted_on_request) {
    // A rule stored beforehand, so the newly saved one becomes the second entry.
    store_rule("Other", {"up"}, {"down"}, "");
    AlertTab* tab = learned_sample();
    retype(tab->mark_field(), QStringLiteral("シグナル"));
    press(tab->findChild<QPushButton*>("save_rule"));
    // Only the message's first line is fixed; more may follow it.
    EXPECT_EQ(tab->message().split('\n').value(0),
              "「MyIndi」を保存しました。BELNOX の一覧に出ます。");
    EXPECT_EQ(saves, 1);
    auto stored = intake::load();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].name, "MyIndi");
    EXPECT_EQ(stored[1].high, words({"買い"}));
    EXPECT_EQ(stored[1].low, words({"売り"}));
    EXPECT_EQ(stored[1].match, "シグナル");
    // A rule saved from the tab gets the duration "15S", and its family settings equal a new
    // signal turned into a waiting family.
    EXPECT_EQ(stored[1].duration, "15S");
    auto cfgs = decision::load();
    ASSERT_TRUE(cfgs.count("MyIndi"));
    EXPECT_EQ(cfgs.at("MyIndi"), waiting_family(decision::new_signal("MyIndi")));
    window->close();
    wait_for([&] { return window.isNull(); }, 5000);

    // Opened at the rule: it is brought back, its chip on.
    tab = open_alert("MyIndi");
    ASSERT_EQ(tab->rule_chips().size(), 2u);
    EXPECT_EQ(tab->rule_chips()[1]->text(), "MyIndi");
    EXPECT_TRUE(tab->rule_chips()[1]->isChecked());
    EXPECT_FALSE(tab->rule_chips()[0]->isChecked());
    EXPECT_EQ(tab->name_field()->text(), "MyIndi");
    EXPECT_EQ(tab->high_field()->text(), "買い");
    EXPECT_EQ(tab->mark_field()->text(), "シグナル");
    EXPECT_TRUE(
        tab->message().startsWith("「MyIndi」の読み方を出しました。HIGH 買い ／ LOW 売り ／ "
                                  "目印 シグナル"))
        << tab->message();
    press(tab->rule_chips()[0]);
    EXPECT_EQ(tab->name_field()->text(), "Other");
    // The rule without a mark word shows "（無し）" in the message and a ★ note.
    EXPECT_TRUE(tab->message().contains("目印 （無し）"));
    EXPECT_TRUE(tab->mark_note().startsWith("★空です"));

    // "No" keeps it; "yes" deletes the rule and leaves the family's settings alone.
    auto no = answer("いいえ");
    press(tab->findChild<QPushButton*>("remove_rule"));
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->text, "「Other」の読み方を消します。よろしいですか？");
    EXPECT_EQ(intake::load().size(), 2u);
    auto yes = answer("はい");
    press(tab->findChild<QPushButton*>("remove_rule"));
    EXPECT_TRUE(yes->seen);
    ASSERT_EQ(intake::load().size(), 1u);
    EXPECT_EQ(intake::load()[0].name, "MyIndi");
    // Deleting clears the name field and drops the chip; saves reaches 2, one for the save and one
    // for the delete, while the family settings of MyIndi stay.
    EXPECT_EQ(tab->message(), "「Other」を消しました。");
    EXPECT_EQ(tab->name_field()->text(), "");
    EXPECT_EQ(tab->rule_chips().size(), 1u);
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(decision::load().count("MyIndi"));

    press(tab->findChild<QPushButton*>("remove_rule"));  // no name: nothing to delete
    EXPECT_EQ(tab->message(), "消す読み方を選んでください");
}

TEST_F(Intake, a_family_saved_from_the_alert_tab_waits_disabled_for_its_duration) {
    // The rule's 15 s is a placeholder: the family must not trade it before the user chose.
    AlertTab* tab = learned_sample();
    retype(tab->mark_field(), QStringLiteral("シグナル"));
    press(tab->findChild<QPushButton*>("save_rule"));
    // The family is stored disabled with an empty duration until the user picks one, and the
    // message says so.
    auto record = decision::load().at("MyIndi");
    EXPECT_FALSE(decision::get_bool(record, "enabled"));
    EXPECT_EQ(decision::get_text(record, "duration"), "");
    EXPECT_TRUE(tab->message().contains("判定時間を選ぶまで、このシグナルは「無効」"))
        << tab->message();

    // Once the user chose a duration and enabled it, saving the rule again leaves it alone.
    auto cfgs = decision::load();
    cfgs.at("MyIndi")["enabled"] = decision::Value{true};
    cfgs.at("MyIndi")["duration"] = decision::Value{std::string("1M")};
    ASSERT_TRUE(decision::save(cfgs));
    press(tab->findChild<QPushButton*>("save_rule"));
    EXPECT_EQ(decision::load().at("MyIndi"), cfgs.at("MyIndi"));
    // With the family already set up, the message is just the saved line, without the disabled
    // note.
    EXPECT_EQ(tab->message(), "「MyIndi」を保存しました。BELNOX の一覧に出ます。");
}

TEST_F(Intake, saving_a_hand_edited_rule_keeps_what_the_tab_does_not_show) {
    // A rule with fields the tab has no controls for: its own duration, enabled set to false and a
    // regex.
    intake::AltRule edited;
    edited.name = "MyIndi";
    edited.high = {"買い"};
    edited.low = {"売り"};
    edited.match = "シグナル";
    edited.duration = "1M";
    edited.enabled = false;
    edited.regex = "(買い|売り)";
    intake::AltRule other;
    other.name = "Other";
    // A second rule stored after it, which must come through unchanged.
    ASSERT_TRUE(intake::save({edited, other}));
    AlertTab* tab = open_alert("MyIndi");
    press(tab->findChild<QPushButton*>("save_rule"));
    // Saving names the hand-written regex in the message and keeps every field the tab does not
    // show, with the rule in its old position.
    EXPECT_TRUE(tab->message().contains("手で書いた正規表現")) << tab->message();
    auto stored = intake::load();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "MyIndi");  // in its place
    EXPECT_EQ(stored[0].match, "シグナル");
    EXPECT_EQ(stored[0].high, words({"買い"}));
    EXPECT_EQ(stored[0].low, words({"売り"}));
    EXPECT_EQ(stored[0].regex, "(買い|売り)");
    EXPECT_FALSE(stored[0].enabled);
    EXPECT_EQ(stored[0].duration, "1M");
    EXPECT_EQ(stored[1], other);
}

TEST_F(Intake, a_failed_delete_is_not_reported_as_done) {
    store_rule("MyIndi", {"買い"}, {"売り"}, "");
    AlertTab* tab = open_alert("MyIndi");
    // The store is corrupted after the tab has loaded the rule, so the delete meets an unreadable
    // file.
    write_text(intake::rules_path(), "not json at all");
    press(tab->findChild<QPushButton*>("remove_rule"));
    // The delete stops in red, leaves the file's bytes unchanged and calls no save callback.
    EXPECT_EQ(tab->message_colour(), C::RED);
    EXPECT_FALSE(tab->message().contains("消しました")) << tab->message();
    EXPECT_EQ(read_file(intake::rules_path()), "not json at all");
    EXPECT_EQ(saves, 0);
}

// ---- the reader tab ------------------------------------------------------------------------

TEST_F(Intake, the_reader_is_installed_into_the_chosen_terminal) {
    const fs::path data = home.dir / "appdata" / "MetaQuotes" / "Terminal" / "0123456789ABCDEF";
    fs::create_directories(data / "MQL4" / "Indicators");
    // origin.txt names the terminal's install path; the success message below shows its last
    // folder name even with the trailing backslash.
    write_text(data / "origin.txt", "C:\\Program Files (x86)\\XM MT4\\");
    window = open_window(nullptr, {}, QStringLiteral("reader"));
    ASSERT_NE(window->install_button(), nullptr);

    // A copy that fails is reported over the chooser, which stays open.
    const fs::path target = data / "MQL4" / "Indicators" / "BELNOX_Reader.mq4";
    // A folder where the indicator file would go makes the copy fail.
    fs::create_directories(target);  // a folder in the file's place
    // Replies for the refusal box and for the chooser, which picks the first terminal.
    auto refused = answer("OK");
    auto chosen = answer("terminal_0");
    std::shared_ptr<Answered> closed;
    QTimer after;  // once the refusal is answered, leave the chooser by its cancel button
    QObject::connect(&after, &QTimer::timeout, [&] {
        // The cancel reply is set up only once the refusal was seen, so it ends the chooser that
        // stayed open; press blocks until then.
        if (refused->seen && !closed) closed = answer("cancel");
    });
    after.start(20);
    press(window->install_button());
    after.stop();
    EXPECT_TRUE(chosen->seen);
    EXPECT_TRUE(refused->seen);
    EXPECT_TRUE(refused->text.startsWith("入れられません … ")) << refused->text;
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->seen);

    // With the folder gone the same steps copy the file; the chooser's title and the message
    // naming the terminal are checked.
    fs::remove(target);
    auto done = answer("OK");
    chosen = answer("terminal_0");
    press(window->install_button());
    EXPECT_TRUE(chosen->seen);
    EXPECT_EQ(chosen->title, "どの MT4 に入れますか");
    EXPECT_TRUE(done->seen);
    EXPECT_TRUE(done->text.startsWith("「XM MT4」に入れました。")) << done->text;
    // The installed copy matches the reader file in bytes and in modification time.
    EXPECT_EQ(read_file(target), read_file(reader_path()));
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(reader_path()));
}

TEST_F(Intake, without_terminals_there_is_no_install_button_and_export_saves_a_copy) {
    // With no terminal data folder, no install button is made.
    window = open_window(nullptr, {}, QStringLiteral("reader"));
    EXPECT_EQ(window->install_button(), nullptr);
    const fs::path out = home.dir / "saved" / "BELNOX_Reader.mq4";
    fs::create_directories(out.parent_path());
    std::optional<fs::path> pick;  // cancelled first
    // Replaces the save dialog with a hook that checks the suggested file name and returns pick:
    // nullopt means cancelled.
    window->set_ask_save([&](QWidget*, const fs::path& suggested) {
        EXPECT_EQ(suggested.filename(), "BELNOX_Reader.mq4");
        return pick;
    });
    press(window->findChild<QPushButton*>("download"));
    // A cancelled export writes nothing and shows no box.
    EXPECT_FALSE(fs::exists(out));
    pick = out;
    auto done = answer("OK");
    press(window->findChild<QPushButton*>("download"));
    EXPECT_TRUE(done->seen);
    EXPECT_TRUE(done->text.startsWith("保存しました。")) << done->text;
    EXPECT_EQ(read_file(out), read_file(reader_path()));
    // A path in a folder that does not exist makes the copy fail, and the box says it cannot save.
    pick = home.dir / "no such folder" / "x.mq4";
    auto failed = answer("OK");
    press(window->findChild<QPushButton*>("download"));
    EXPECT_TRUE(failed->text.startsWith("保存できません … ")) << failed->text;
}

// ---- the add window ------------------------------------------------------------------------

class AddWays : public Intake {
protected:
    // Every name passed to the add window's callback, in order.
    std::vector<std::optional<std::string>> added;
    QPointer<AddWindow> add;
    void open_add_window(decision::Signals cfgs = {}) {
        // The add window is opened with cfgs as the known families and a callback that records
        // each name added.
        add = open_add(nullptr, cfgs,
                       [this](const std::optional<std::string>& n) { added.push_back(n); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
    }
    // Closes the add window and every intake window it may have opened, then the base teardown.
    void TearDown() override {
        if (add) add->close();
        for (auto* w : all_intake_windows()) w->close();
        Intake::TearDown();
    }
    // All top-level intake windows, however they were opened.
    static std::vector<IntakeWindow*> all_intake_windows() {
        std::vector<IntakeWindow*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* i = dynamic_cast<IntakeWindow*>(w)) out.push_back(i);
        return out;
    }
};

TEST_F(AddWays, three_ways_with_the_reader_chosen_first) {
    open_add_window();
    EXPECT_EQ(add->windowTitle(), "シグナルを足す");
    // The add window is modal and starts on the reader way.
    EXPECT_TRUE(add->isModal());
    EXPECT_EQ(add->way(), "reader");
    EXPECT_TRUE(add->card("reader")->isChecked());
    // Choosing the alert way hides the name row; the file way shows it and changes the main button
    // to add under that name.
    EXPECT_TRUE(add->name_row()->isVisible());  // the reader writes the name asked here
    EXPECT_EQ(add->main_button()->text(), "進む");
    press(add->card("alert"));
    EXPECT_EQ(add->way(), "alert");
    EXPECT_FALSE(add->card("reader")->isChecked());
    EXPECT_FALSE(add->name_row()->isVisible());
    EXPECT_EQ(add->main_button()->text(), "進む");
    press(add->card("file"));
    EXPECT_TRUE(add->name_row()->isVisible());
    EXPECT_EQ(add->main_button()->text(), "この名前で足す");
    EXPECT_TRUE(add->card("file")->accessibleDescription().contains(
        "提携シグナル以外はこれを選ばないでください"));
    // Each way's card shows to accessibility as a radio button, checked when chosen and named by
    // the way.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(add->card("file"));
    EXPECT_EQ(a->role(), QAccessible::RadioButton);
    EXPECT_TRUE(a->state().checked);
    EXPECT_EQ(a->text(QAccessible::Name), "ファイルで受け取る（提携シグナル専用）");
}

TEST_F(AddWays, a_way_chosen_through_its_accessible_action_is_chosen) {
    open_add_window();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(add->card("file"));
    ASSERT_NE(a->actionInterface(), nullptr);
    const QStringList actions = a->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    // Performs whichever action the card lists first; the way must change as a click would change
    // it.
    a->actionInterface()->doAction(actions.first());
    EXPECT_EQ(add->way(), "file");
    EXPECT_TRUE(add->name_row()->isVisible());
    EXPECT_EQ(add->main_button()->text(), "この名前で足す");
}

TEST_F(AddWays, the_file_way_checks_the_name_and_adds_a_fresh_family) {
    decision::Signals existing;
    // Kestrel already exists, so adding it again is refused.
    existing.emplace("Kestrel", decision::new_signal("Kestrel"));
    open_add_window(existing);
    press(add->card("file"));
    struct Case {
        const char* name;
        const char* said;
    };
    const Case cases[] = {
        {"  ", "シグナル名を入れてください。"},
        {"A:B", "シグナル名に「:」や空白は使えません。"},
        {"ドル円", "シグナル名は半角の英字・数字・「_」で"},
        {"Kestrel", "その名前はもうあります。"},
    };
    // Each bad name shows a box that starts with its reason; none mentions alerts, since this way
    // reads the name from the signal file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        retype(add->name_field(), QString::fromUtf8(c.name));
        auto said = answer("OK");
        press(add->main_button());
        EXPECT_TRUE(said->seen);
        EXPECT_TRUE(said->text.startsWith(QString::fromUtf8(c.said))) << said->text;
        // This way has no alert: the name is read from the signal file.
        EXPECT_FALSE(said->text.contains(QStringLiteral("アラート"))) << said->text;
    }
    // After all refusals no settings store exists and no name was passed to the callback.
    EXPECT_FALSE(fs::exists(decision::store_path()));
    EXPECT_TRUE(added.empty());

    // Surrounding spaces are trimmed, so " Vega_1 " is added as "Vega_1" with fresh signal
    // settings, and the window closes.
    retype(add->name_field(), QStringLiteral(" Vega_1 "));
    press(add->main_button());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], "Vega_1");
    EXPECT_EQ(decision::load().at("Vega_1"), decision::market::fresh_signal("Vega_1"));
    EXPECT_TRUE(wait_for([&] { return add.isNull(); }, 5000));
}

TEST_F(AddWays, a_failed_settings_write_adds_nothing) {
    fs::path part = decision::store_path();
    part += ".part";
    // A folder at the settings store's temporary file path makes the settings write fail.
    fs::create_directories(part);
    open_add_window();
    press(add->card("file"));
    retype(add->name_field(), QStringLiteral("Vega"));
    auto said = answer("OK");
    press(add->main_button());
    EXPECT_TRUE(said->text.startsWith("★設定を保存できません")) << said->text;
    EXPECT_TRUE(added.empty());
    // Nothing is added and the window stays open, so the user can try again.
    EXPECT_FALSE(add.isNull());
}

TEST_F(AddWays, an_unreadable_settings_store_is_left_as_it_is) {
    // An unreadable settings store is never overwritten: adding stops, the file's bytes stay and
    // the window stays open.
    write_text(decision::store_path(), "{ broken");
    open_add_window();
    press(add->card("file"));
    retype(add->name_field(), QStringLiteral("Vega"));
    auto said = answer("OK");
    press(add->main_button());
    EXPECT_TRUE(said->text.contains("上書きしないよう、足すのをやめました")) << said->text;
    EXPECT_EQ(read_file(decision::store_path()), "{ broken");
    EXPECT_TRUE(added.empty());
    EXPECT_FALSE(add.isNull());  // the window stays open
}

TEST_F(AddWays, the_alert_way_goes_on_to_its_tab) {
    open_add_window();
    press(add->card("alert"));
    EXPECT_FALSE(add->name_row()->isVisible());  // the name is chosen on the alert tab
    // The alert way adds nothing here: the add window closes and one intake window opens on the
    // alert tab.
    press(add->main_button());
    EXPECT_TRUE(wait_for([&] { return add.isNull(); }, 5000));
    auto windows = all_intake_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->tabs()->currentIndex(), 1);
    EXPECT_TRUE(added.empty());
}

TEST_F(AddWays, the_reader_way_asks_the_name_and_adds_its_family_waiting_for_a_duration) {
    // The reader writes files under the name the user gives it; a run set up here trades
    // only families it has, so the family of that name is added before the reader's steps.
    open_add_window();
    EXPECT_TRUE(add->name_row()->isVisible());
    EXPECT_EQ(add->main_button()->text(), "進む");
    auto said = answer("OK");
    // Without a name the reader way refuses with a box and opens no intake window.
    press(add->main_button());
    EXPECT_EQ(said->text, "シグナル名を入れてください。");
    EXPECT_TRUE(all_intake_windows().empty());

    // With a name the family is added at once, waiting for a duration, and the intake window opens
    // on the reader tab with a note telling which name to type into the reader.
    retype(add->name_field(), QStringLiteral("Vega"));
    press(add->main_button());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], "Vega");
    EXPECT_EQ(decision::load().at("Vega"), waiting_family(decision::market::fresh_signal("Vega")));
    EXPECT_TRUE(wait_for([&] { return add.isNull(); }, 5000));
    auto windows = all_intake_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->tabs()->currentIndex(), 0);
    EXPECT_TRUE(windows[0]->reader_note()->isVisibleTo(windows[0]));
    EXPECT_TRUE(windows[0]->reader_note()->text().contains("「シグナル名」には Vega と入れて"))
        << windows[0]->reader_note()->text();
}

// ---- with the main window ------------------------------------------------------------------

class IntakeInApp : public AppFixture {
protected:
    FakeAlertWindows alerts;
    // Intake windows found under the main window.
    std::vector<IntakeWindow*> intake_windows() { return all_of<IntakeWindow>(app.get()); }
    // Presses "＋ 追加" and returns the add window it opened.
    AddWindow* add_from_rail() {
        click("add_family");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = dynamic_cast<AddWindow*>(w); a && a->isVisible()) return a;
        return nullptr;
    }
};

TEST_F(IntakeInApp, a_rule_saved_from_the_add_way_is_used_by_the_running_alert_watcher) {
    SKIP_WITHOUT_ALERT_STAND_INS();
    families({"Kestrel"});
    // A row that is there before the watcher starts; it must never be turned into a signal.
    alerts.put_rows("mt4", {{"11:59:00", "GBPJPY,M1", "買いシグナル GBPJPY（前からある行）"}});
    // The app is opened with its alert watcher running, and the add window is reached from the
    // rail's add button.
    open();  // with its alert watcher running
    AddWindow* add = add_from_rail();
    ASSERT_NE(add, nullptr);
    press(add->card("alert"));
    press(add->main_button());
    ASSERT_TRUE(wait_for([&] { return intake_windows().size() == 1; }, 5000));
    IntakeWindow* window = intake_windows()[0];
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    // The main window stays enabled while the intake window is open.
    EXPECT_TRUE(app->isEnabled());  // the main window stays usable
    AlertTab* tab = window->alert_tab();
    tab->paste_box()->setPlainText(
        QStringLiteral("買いシグナル発生 USDJPY M1\n売りシグナル発生 EURJPY M1"));
    press(tab->findChild<QPushButton*>("read_paste"));
    press(tab->findChild<QAbstractButton*>("up_0"));
    press(tab->findChild<QAbstractButton*>("down_1"));
    retype(tab->name_field(), QStringLiteral("MyIndi"));
    retype(tab->mark_field(), QStringLiteral("シグナル"));
    press(tab->findChild<QPushButton*>("save_rule"));
    ASSERT_EQ(tab->message().split('\n').value(0),
              "「MyIndi」を保存しました。BELNOX の一覧に出ます。");

    // The family is in the store and, reloaded, on the rail.
    EXPECT_TRUE(decision::load().count("MyIndi"));
    // The saved family is in the store, in the app's settings and as a card on the rail.
    EXPECT_TRUE(app->cfgs().count("MyIndi"));
    EXPECT_NE(find<QWidget>("card_MyIndi"), nullptr);

    // The watcher takes the rule from the store; a new alert row becomes a signal file.
    ASSERT_TRUE(wait_for([&] { return logged("読み方の規則を読み直しました（1件"); }, 20000));
    // A new sell row is put above the old one; only the new row should become a signal.
    alerts.put_rows("mt4", {{"12:00:05", "AUDJPY,M1", "売りシグナル発生 AUDJPY"},
                            {"11:59:00", "GBPJPY,M1", "買いシグナル GBPJPY（前からある行）"}});
    std::optional<std::string> written;
    ASSERT_TRUE(wait_for(
        [&] {
            std::error_code ec;
            // Scans the spool folder with an error_code, so a folder not made yet ends the scan
            // quietly instead of throwing, and takes any file whose name contains "_altwin_".
            for (fs::directory_iterator it(home.spool, ec), end; !ec && it != end; ++it)
                if (it->path().filename().string().find("_altwin_") != std::string::npos)
                    written = read_file(it->path());
            return written.has_value();
        },
        20000));
    // Lines end in CRLF; the sell word yields "Low", and the rule's 15S duration is written as
    // "15sec".
    EXPECT_NE(written->find("\r\nMyIndi:AUDJPY Low 15sec\r\n"), std::string::npos) << *written;
    // Three CRLF-ended lines split on '\n' give four pieces, the last one empty.
    EXPECT_EQ(split(*written, '\n').size(), 4u);  // three lines: the old row was never passed on
}

TEST_F(IntakeInApp, every_window_fits_the_screen_with_its_bottom_buttons_on_it) {
    // Qt's offscreen screen is 800 × 600: lower than each of these windows wants.
    families({"Kestrel"});
    keys(practice_key(), "");
    // Points the practice REST address at port 9 on the loopback address.
    ScopedEnv nowhere{"BELNOX_PRACTICE_REST", "https://127.0.0.1:9"};
    open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Each window must be no taller than the screen's available area, and its named button must be
    // visible and lie wholly inside the window's rect.
    auto check = [&](QWidget* window, const char* button) {
        SCOPED_TRACE(button);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_LE(window->height(), area.height());
        auto* b = window->findChild<QWidget*>(button);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isVisibleTo(window));
        const QRect at(b->mapTo(window, QPoint(0, 0)), b->size());
        EXPECT_TRUE(window->rect().contains(at)) << at.bottom() << " > " << window->height();
    };
    // The intake window on its alert tab, then the add window from the rail, then the check and
    // info dialogs opened from the main window.
    IntakeWindow* intake = open_window(app.get(), {}, QStringLiteral("alert"));
    check(intake, "save_rule");
    intake->close();
    AddWindow* add = add_from_rail();
    check(add, "add_go");
    add->close();
    click("connection_test");
    check(app->check_dialog(), "check_again");
    app->check_dialog()->close();
    click("trade_info");
    check(app->info_dialog(), "open_terms");
}

TEST_F(IntakeInApp, a_family_added_by_the_file_way_is_picked_on_the_rail) {
    families({"Kestrel"});
    open();
    AddWindow* add = add_from_rail();
    ASSERT_NE(add, nullptr);
    press(add->card("file"));
    retype(add->name_field(), QStringLiteral("Vega"));
    // A family added by the file way becomes the current one on the rail, with its own card.
    press(add->main_button());
    EXPECT_EQ(app->current(), "Vega");
    EXPECT_NE(find<QWidget>("card_Vega"), nullptr);
    // Fresh: the market's closed hours already left out.
    EXPECT_EQ(decision::get_text(app->cfgs().at("Vega"), "hours"),
              decision::market::default_hours_spec());
}

TEST_F(IntakeInApp, adding_asks_first_about_unsaved_settings) {
    families({"Kestrel"});
    open();
    // An edit to Kestrel's amount leaves unsaved settings before the add button is pressed.
    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("amount"))->setText("2000");
    // Choosing to stay opens no add window and keeps the pane dirty.
    auto stay = answer("stay");
    EXPECT_EQ(add_from_rail(), nullptr);
    EXPECT_TRUE(stay->seen);
    EXPECT_TRUE(app->pane("Kestrel")->dirty());
}

TEST_F(IntakeInApp, the_intake_button_opens_the_window_over_the_main_window) {
    open();
    click("intake");
    ASSERT_EQ(intake_windows().size(), 1u);
    IntakeWindow* window = intake_windows()[0];
    // The intake button opens a top-level window parented to the main window, and nothing is
    // modal.
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), app.get());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Asked again, the open window comes forward on the tab asked for.
    window->select(QStringLiteral("file"));
    // Opening again returns the same window switched to the alert tab, with no second window made.
    EXPECT_EQ(open_window(app.get(), {}, QStringLiteral("alert")), window);
    EXPECT_EQ(intake_windows().size(), 1u);
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
}

}  // namespace
}  // namespace belnox::app
