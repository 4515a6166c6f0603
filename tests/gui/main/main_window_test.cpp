/*
 * Tests the main window that AppFixture's open() builds, optionally at a given size. families()
 * and keys() seed signal families and stored keys beforehand, and reload_cfgs() picks up later
 * changes. answer() arms the reply to the next question or warning, and its result records whether
 * the dialog was seen, with its title and text. click() presses a widget by object name, and
 * logged() searches the window's log lines. The tests cover the stopped state, the start buttons,
 * rail order and pane switching, guarding of unsaved edits, the log box, the minimum size,
 * validation at start, spool reading while stopped, restarting for a theme, and Ctrl+Q.
 */
#include "app/panes/software_pane.hpp"
#include "app/widgets/inputs.hpp"
#include "app/widgets/tip.hpp"
#include "app_fixture.hpp"
#include "common/text.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QShortcut>
#include <QTextBlock>

#include <fstream>

namespace belnox::app {
namespace {
using namespace testing;
using theme::C;

class MainWindow : public AppFixture {};

// With no keys stored, both start buttons stay disabled, and every chip shows "—" until there is
// something to report.
TEST_F(MainWindow, starts_stopped_with_five_chips_and_three_lamps) {
    families({"Kestrel"});
    open();
    EXPECT_EQ(app->env_chip()->text(), "停止中");
    EXPECT_EQ(app->env_chip()->accessibleName(), "停止中");
    for (const char* key : {"bal", "today", "pos", "conn", "spool"}) {
        EXPECT_EQ(app->chip(key)->value(), "—") << key;
    }
    EXPECT_EQ(all_of<StatusChip>(app.get()).size(), 5u);
    const char* names[] = {"theoption", "シグナル受信", "MT4"};
    // Lamps are checked by index, so lamp order on screen is part of what this test fixes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(app->lamp(i)->accessibleName().startsWith(QString::fromUtf8(names[i])));
    }
    EXPECT_EQ(app->lamp(2)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(find("start_practice")->isEnabled());
    EXPECT_FALSE(find("start_live")->isEnabled());
    EXPECT_FALSE(find<QLabel>("live_caption")->isVisible());
}

// Only a practice key is stored; checking a live key enables live start, while a live key checked
// in the practice field disables practice start and leaves the stored practice key as it was.
TEST_F(MainWindow, start_buttons_follow_the_keys_of_their_environment) {
    families({"Kestrel"});
    keys(practice_key(), "");
    open();
    EXPECT_TRUE(find("start_practice")->isEnabled());
    EXPECT_FALSE(find("start_live")->isEnabled());
    app->keys()->field("live")->setText(QString::fromStdString(live_key()));
    click("check_live");
    EXPECT_TRUE(find("start_live")->isEnabled());
    app->keys()->field("practice")->setText(QString::fromStdString(live_key()));
    click("check_practice");
    EXPECT_FALSE(find("start_practice")->isEnabled());
    EXPECT_EQ(local::keys::load_keys().first["practice"], practice_key());
}

// Families are given out of order; sorting the cards by y reads the rail top-down, with Flint,
// Kestrel and Summit first and then Alpha and zeta, and the first card becomes current.
TEST_F(MainWindow, rail_lists_builtin_families_first_and_one_pane_shows) {
    families({"zeta", "Summit", "Alpha", "Kestrel", "Flint"});
    open();
    auto cards = all_of<Card>(app.get());
    std::sort(cards.begin(), cards.end(), [](Card* a, Card* b) { return a->y() < b->y(); });
    std::vector<std::string> order;
    for (auto* card : cards) order.push_back(card->name().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"Flint", "Kestrel", "Summit", "Alpha", "zeta"}));
    EXPECT_EQ(app->current(), "Flint");

    // A stray widget in the holder goes with the next pick.
    auto* stray = new QLabel("stray", app->holder());
    stray->show();
    click("card_Summit");
    EXPECT_EQ(app->current(), "Summit");
    EXPECT_EQ(visible_panes(), 1);
    QTest::qWait(10);
    EXPECT_TRUE(app->holder()->findChildren<QLabel*>("").empty() ||
                std::none_of(app->holder()->children().begin(), app->holder()->children().end(),
                             [](QObject* o) {
                                 auto* l = qobject_cast<QLabel*>(o);
                                 return l && l->text() == "stray";
                             }));

    // The software pane hides the signal pane; picking again hides it without destroying it.
    click("about");
    EXPECT_FALSE(app->current());
    SoftwarePane* software = app->software_pane();
    ASSERT_NE(software, nullptr);
    EXPECT_TRUE(software->isVisible());
    EXPECT_EQ(visible_panes(), 1);
    click("card_Kestrel");
    EXPECT_FALSE(software->isVisible());
    EXPECT_EQ(visible_panes(), 1);
    click("about");
    EXPECT_EQ(app->software_pane(), software);
}

// With no families only the guide pane shows; after seeding and reload_cfgs() the two cards appear
// and the first is picked.
TEST_F(MainWindow, no_families_shows_one_guide_and_families_come_back) {
    open();
    EXPECT_FALSE(app->current());
    EXPECT_TRUE(all_of<Card>(app.get()).empty());
    EXPECT_EQ(visible_panes(), 1);
    EXPECT_NE(find("guide_add"), nullptr);
    families({"Kestrel", "Orbit"});
    app->reload_cfgs();
    QTest::qWait(10);
    EXPECT_EQ(all_of<Card>(app.get()).size(), 2u);
    EXPECT_EQ(app->current(), "Kestrel");
    EXPECT_EQ(visible_panes(), 1);
}

TEST_F(MainWindow, unsaved_changes_ask_once_with_three_answers) {
    families({"Kestrel", "Orbit"});
    open();
    auto amount = [&] { return app->pane("Kestrel")->editor("amount"); };
    auto stored_amount = [&] {
        return decision::get_int(decision::load().at("Kestrel"), "amount");
    };
    auto edit = [&](const char* text) {
        static_cast<QLineEdit*>(amount())->setText(QString::fromUtf8(text));
    };

    // A clean pane never asks.
    click("card_Orbit");
    EXPECT_EQ(app->current(), "Orbit");
    click("card_Kestrel");

    // The stored amount starts at 1000 (the revert below restores it), so 2000 makes the pane
    // dirty.
    edit("2000");
    auto stay = answer("stay");
    click("card_Orbit");
    EXPECT_TRUE(stay->seen);
    EXPECT_EQ(stay->title, "保存していません");
    EXPECT_EQ(app->current(), "Kestrel");

    // Revert writes nothing: store and field both read 1000 again, and the pane reports it.
    auto revert = answer("revert");
    click("card_Orbit");
    EXPECT_TRUE(revert->seen);
    EXPECT_EQ(app->current(), "Orbit");
    EXPECT_EQ(stored_amount(), 1000);
    EXPECT_EQ(app->pane("Kestrel")->message(), "元に戻しました");
    EXPECT_EQ(static_cast<QLineEdit*>(amount())->text(), "1000");

    click("card_Kestrel");
    edit("3000");
    auto save = answer("save");
    click("card_Orbit");
    EXPECT_TRUE(save->seen);
    EXPECT_EQ(app->current(), "Orbit");
    EXPECT_EQ(stored_amount(), 3000);

    // A save stopped by a problem keeps the user on the pane, still dirty, after one warning.
    click("card_Kestrel");
    edit("500");
    auto refused = answer("save");
    auto warning = answer("OK");
    click("card_Orbit");
    EXPECT_TRUE(refused->seen);
    EXPECT_TRUE(warning->seen);
    EXPECT_TRUE(warning->text.startsWith("直してください")) << warning->text;
    EXPECT_EQ(app->current(), "Kestrel");
    EXPECT_TRUE(app->pane("Kestrel")->dirty());
    EXPECT_EQ(stored_amount(), 3000);

    // The software pane is guarded the same way.
    auto stay_again = answer("stay");
    click("about");
    EXPECT_TRUE(stay_again->seen);
    EXPECT_EQ(app->current(), "Kestrel");
}

TEST_F(MainWindow, log_box_grows_shrinks_clears_and_colours_lines) {
    open();
    // The box shows 5 lines, grows to 18, and the same button shrinks it back.
    EXPECT_EQ(app->log_lines_shown(), 5);
    click("log_grow");
    EXPECT_EQ(app->log_lines_shown(), 18);
    EXPECT_EQ(find("log_grow")->text(), "⤡ 元に戻す");
    click("log_grow");
    EXPECT_EQ(app->log_lines_shown(), 5);

    struct Case {
        const char* line;
        C colour;
    };
    // Each line gets a colour from its content; the last case shows that trailing blanks are
    // dropped from the shown text.
    const Case cases[] = {
        {"Kestrel … エントリー 1,000円", C::GREEN},
        {"判定 … 勝ち", C::GREEN},
        {"★キーを保存できません: x", C::RED},
        {"ゲートウェイ 切断", C::RED},
        {"ふつうの行   ", C::SUB},
    };
    for (const auto& c : cases) app->log(c.line);
    QTest::qWait(20);
    QTextBlock block = app->log_box()->document()->lastBlock();
    // Walks backwards from the last block, so case 4 meets the last block and case 0 the fifth
    // from the end; the colour is taken from each block's first fragment.
    for (int i = static_cast<int>(std::size(cases)) - 1; i >= 0; --i, block = block.previous()) {
        ASSERT_TRUE(block.isValid());
        QString text = block.text();
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(cases[i].line).trimmed())) << text;
        auto colour = block.begin().fragment().charFormat().foreground().color();
        EXPECT_EQ(colour, theme::color(cases[i].colour)) << cases[i].line;
    }
    // Clearing leaves a single block holding the notice of the clearing.
    click("log_clear");
    QTest::qWait(20);
    EXPECT_EQ(app->log_box()->document()->blockCount(), 1);
    EXPECT_TRUE(app->log_box()->toPlainText().contains("画面の記録を消しました"));
}

TEST_F(MainWindow, minimum_size_keeps_the_connection_buttons_inside) {
    families({"Kestrel"});
    open({}, {App::MIN_WIDTH, App::MIN_HEIGHT});
    // Resizing below App::MIN_WIDTH is refused; the buttons must still fit at the minimum itself.
    app->resize(600, 400);  // refused below the minimum
    QTest::qWait(20);
    EXPECT_GE(app->width(), App::MIN_WIDTH);
    for (const char* name : {"connection_test", "trade_info", "broker_chip"}) {
        auto* w = find<QWidget>(name);
        QRect in_window(w->mapTo(app.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(app->rect().contains(in_window)) << name;
    }
}

// The broker's page: the log says it opened only when it did.
TEST_F(MainWindow, the_broker_link_says_when_the_browser_did_not_open) {
    // Other platforms might really open a browser, which would make the check wrong.
    if (QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "only Qt's offscreen platform is sure to open no page";
    open();
    click("broker_chip");
    EXPECT_TRUE(logged("開けません … ")) << join(app->lines(), "\n");
    EXPECT_FALSE(logged("ブラウザで開きました"));
}

TEST_F(MainWindow, start_refuses_settings_problems_and_no_enabled_family) {
    families({"Kestrel", "Orbit"});
    keys(practice_key(), live_key());
    open();
    // Two problems in one family give four warning lines: the heading, a second line not checked
    // here, and one "Kestrel … " line per problem.
    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("amount"))->setText("abc");
    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("max_open"))->setText("0");
    auto before = decision::load();
    auto warning = answer("OK");
    click("start_practice");
    EXPECT_TRUE(warning->seen);
    QStringList lines = warning->text.split('\n');
    EXPECT_EQ(lines.value(0), "直してください：");
    EXPECT_EQ(lines.size(), 4) << warning->text;
    EXPECT_TRUE(lines.value(2).startsWith("Kestrel … ")) << warning->text;
    EXPECT_TRUE(lines.value(3).startsWith("Kestrel … ")) << warning->text;
    EXPECT_FALSE(app->running());
    // Only the count of stored families is compared, showing that the refused start added none.
    EXPECT_EQ(decision::load().size(), before.size());

    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("amount"))->setText("1000");
    static_cast<QLineEdit*>(app->pane("Kestrel")->editor("max_open"))->setText("1");
    // With Kestrel off in its pane and Orbit off in the store, nothing is enabled; Kestrel's
    // toggle is set again after reload_cfgs() so the pane holds it off whatever the reload
    // restored.
    static_cast<Toggle*>(app->pane("Kestrel")->editor("enabled"))->set(false);
    auto all_off = decision::load();
    all_off.at("Orbit")["enabled"] = decision::Value{false};
    ASSERT_TRUE(decision::save(all_off));
    app->reload_cfgs();
    static_cast<Toggle*>(app->pane("Kestrel")->editor("enabled"))->set(false);
    auto none = answer("OK");
    click("start_practice");
    EXPECT_EQ(none->text, "有効なシグナルが1つもありません。");
    EXPECT_FALSE(app->running());
}

TEST_F(MainWindow, an_enabled_family_without_a_duration_stops_the_start_pane_or_not) {
    // "MyIndi" as an alert rule's save used to leave it: enabled, no duration. Its pane is
    // never opened (Kestrel comes first on the rail).
    families({"Kestrel"});
    auto cfgs = decision::load();
    put(cfgs, "MyIndi", decision::new_signal("MyIndi"));
    ASSERT_TRUE(decision::save(cfgs));
    keys(practice_key(), live_key());
    // BELNOX_PRACTICE_REST is set only for this test's scope.
    ScopedEnv nowhere{"BELNOX_PRACTICE_REST", "https://127.0.0.1:9"};
    open();
    ASSERT_EQ(app->pane("MyIndi"), nullptr);
    auto warning = answer("OK");
    click("start_practice");
    EXPECT_TRUE(warning->seen);
    EXPECT_TRUE(warning->text.contains("MyIndi … 「判定時間」… 選択してください")) << warning->text;
    EXPECT_FALSE(app->running());

    // However the families reach a run (a reload during one included), it goes in disabled.
    auto signals = app->run_signals();
    EXPECT_FALSE(decision::get_bool(signals.at("MyIndi"), "enabled"));
    EXPECT_TRUE(decision::get_bool(signals.at("Kestrel"), "enabled"));
    EXPECT_TRUE(logged("★「MyIndi」は判定時間が決まっていないため、取引に加えていません"));
}

TEST_F(MainWindow, a_name_arriving_with_no_family_is_told_in_the_log_and_the_mt4_lamp) {
    families({"Kestrel"});
    std::filesystem::create_directories(home.spool / "done");
    // A new file names Vega, which has no family; the handled file in done names Kestrel. Only
    // Vega must be reported, in the log and in lamp 2's tip, within 15 seconds.
    std::ofstream(home.spool / "sig_1_test_1.txt") << "1\r\nVega:EURJPY High 15sec\r\n";
    std::ofstream(home.spool / "done" / "sig_1_test_2.txt") << "1\r\nKestrel:EURJPY High 15sec\r\n";
    open();
    ASSERT_TRUE(wait_for([&] { return logged("★「Vega」の合図が届いていますが"); }, 15000));
    EXPECT_FALSE(logged("★「Kestrel」の合図"));
    ASSERT_TRUE(wait_for([&] { return app->lamp(2)->tip()->text().contains("Vega"); }, 15000));
    EXPECT_TRUE(app->lamp(2)->tip()->text().contains("「＋ 追加」から同じ名前で"))
        << app->lamp(2)->tip()->text();
}

// Only a handled file exists, so the spool chip reports receiving while stopped in gold and moves
// no file.
TEST_F(MainWindow, idle_tick_tells_signals_arriving_while_stopped) {
    families({"Kestrel"});
    std::filesystem::create_directories(home.spool / "done");
    // A signal file handled a moment ago (in done): signals arrive, but nothing is ordered.
    std::ofstream(home.spool / "done" / "sig_1_test_1.txt") << "1\r\nKestrel:EURJPY High 15sec\r\n";
    open();
    ASSERT_TRUE(
        wait_for([&] { return app->chip("spool")->value() == "受信中（発注は停止中）"; }, 15000));
    EXPECT_EQ(app->chip("spool")->colour(), C::GOLD);
    // Only reading: the file stays where it was.
    EXPECT_TRUE(std::filesystem::exists(home.spool / "done" / "sig_1_test_1.txt"));
}

TEST_F(MainWindow, theme_restart_asks_and_starts_the_program_again) {
    open();
    // Declining the restart records none; accepting records exactly one and hides the window.
    auto no = answer("いいえ");
    app->restart_for_theme("light");
    EXPECT_TRUE(no->text.startsWith("配色を変えるため、BELNOX を開き直します。"));
    EXPECT_TRUE(restarts.empty());
    auto yes = answer("はい");
    app->restart_for_theme("light");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_TRUE(wait_for([&] { return !app->isVisible(); }, 5000));
}

TEST_F(MainWindow, ctrl_q_closes_the_window_and_the_others_with_it) {
    open();
    QWidget other;
    other.show();
    auto* shortcut = app->findChild<QShortcut*>();
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->key(), QKeySequence("Ctrl+Q"));
    // The signal is emitted directly; another top-level widget must close along with the window,
    // and the closing line is logged.
    Q_EMIT shortcut->activated();
    EXPECT_TRUE(wait_for([&] { return !app->isVisible(); }, 5000));
    EXPECT_FALSE(other.isVisible());
    EXPECT_TRUE(logged("― 閉じます ―"));
}

}  // namespace
}  // namespace belnox::app
