// The history tab on a real record file, the connection check against the simulator, the
// information window and the MT4 list.
#include "local/history.hpp"
#include "app/diagnostics/check_dialog.hpp"
#include "app/diagnostics/info_dialog.hpp"
#include "app/panes/history_pane.hpp"
#include "app_fixture.hpp"
#include "bridge/records.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/stake.hpp"
#include "support/https_sink.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <cstdlib>

namespace belnox::app {
namespace {
using namespace testing;
namespace fs = std::filesystem;
namespace history = belnox::local::history;

// Builds the path to the ten-row record file under the folder named by the BELNOX_TEST_DATA
// environment variable.
fs::path fixture() {
    return fs::path(std::getenv("BELNOX_TEST_DATA")) / "history" / "records_ten.csv";
}

// Each test starts with the fixture records copied into place, one trade excluded, and the Kestrel
// pane open on its history tab after its first read.
class History : public AppFixture {
protected:
    void SetUp() override {
        // copy_file does not create folders, so the records file's parent folder is made first.
        fs::create_directories(history::records_file().parent_path());
        fs::copy_file(fixture(), history::records_file());
        // Marks trade 299166756 as excluded, with a reason, a writer and a date. The summary
        // should leave it out and the list should show only its reason.
        ASSERT_TRUE(write_json_atomic(history::exclude_file(),
                                      ordered_json{{"exclude",
                                                    {{"299166756",
                                                      {{"理由", "約定の遅れが異常"},
                                                       {"記入者", "yamada"},
                                                       {"日付", "2026-10-22"}}}}}}));
        // Two families are set up so later tests can check that one family's actions leave the
        // other's rows alone.
        families({"Kestrel", "Flint"});
        open();
        click("card_Kestrel");
        pane = app->pane("Kestrel");
        ASSERT_NE(pane, nullptr);
        pane->show_tab("履歴");
        // reads() counts finished reads of the record file, so the cells are checked only after
        // the first one has landed.
        ASSERT_TRUE(wait_for([&] { return pane->history()->reads() >= 1; }));
    }
    // Set in SetUp; the ASSERT_NE there ends the test before any use if the pane was not built.
    SignalPane* pane = nullptr;
    HistoryPane* view() { return pane->history(); }
    QString cell(const char* caption) { return view()->cell(caption)->text(); }
};

// The expected numbers come from the same reader functions the pane uses, run on the same file, so
// the test checks what is shown rather than fixed counts.
TEST_F(History, summary_and_list_are_what_the_reader_counts) {
    auto trades = history::trades(history::rows(history::records_file(), std::string("Kestrel")));
    auto s = history::summary(trades, history::excluded());
    // Exactly one trade is excluded, which confirms that the exclude file was read.
    ASSERT_EQ(s.excluded, 1);
    EXPECT_EQ(cell("取引"), QString::number(s.trades));
    EXPECT_EQ(cell("判定済み"), QString::number(s.settled));
    EXPECT_EQ(cell("勝ち"), QString::number(s.wins));
    EXPECT_EQ(cell("負け"), QString::number(s.losses));
    EXPECT_EQ(cell("引き分け"), QString::number(s.draws));
    EXPECT_EQ(cell("損益"), "-1,380円");
    // A negative profit and loss is shown in the theme's red.
    EXPECT_EQ(view()->cell("損益")->styleSheet(), theme::css("color:%1;", theme::C::RED));
    EXPECT_EQ(cell("購入額"), QString::fromStdString(yen(s.staked) + "円"));
    // The median delay is shown with two decimals and a 秒 unit.
    EXPECT_EQ(cell("遅れ中央"), QString::asprintf("%.2f秒", *s.delay_median));

    const QString list = view()->list()->toPlainText();
    EXPECT_TRUE(list.contains("  数えなかった取引 1件")) << list;
    EXPECT_TRUE(list.contains("    299166756 … 約定の遅れが異常")) << list;
    // The list gives the exclusion reason but never who wrote it.
    EXPECT_FALSE(list.contains("yamada"));
    EXPECT_TRUE(list.contains("数えません（約定の遅れが異常）"));
    EXPECT_TRUE(list.contains("引分"));
    EXPECT_TRUE(view()->note()->text().isEmpty());

    // Flint has only a skipped row: the note counts it and nothing else.
    click("card_Flint");
    auto* flint = app->pane("Flint");
    ASSERT_NE(flint, nullptr);
    flint->show_tab("履歴");
    ASSERT_TRUE(wait_for([&] { return flint->history()->reads() >= 1; }));
    EXPECT_EQ(flint->history()->note()->text(), "見送り 1件");
    EXPECT_EQ(flint->history()->cell("損益")->text(), "0円");
    // A skip is no order: 取引 beside 見送り 1件 would read as one more.
    EXPECT_EQ(flint->history()->cell("取引")->text(), "0");
    // The list says what happened in words, not the record file's code.
    const QString flint_list = flint->history()->list()->toPlainText();
    EXPECT_TRUE(flint_list.contains("見送り")) << flint_list;
    EXPECT_FALSE(flint_list.contains("skip")) << flint_list;

    // Seven days before now holds none of the fixture's rows.
    const int before = view()->reads();
    // Index 1 is the seven-day period, which none of the fixture's rows fall in.
    view()->period()->setCurrentIndex(1);
    ASSERT_TRUE(wait_for([&] { return view()->reads() > before; }));
    EXPECT_EQ(cell("取引"), "0");
    EXPECT_TRUE(view()->list()->toPlainText().contains("まだ記録がありません。"));
}

// Checks that removing Kestrel's rows takes only Kestrel's rows, leaves Flint's untouched, and
// writes one backup of the whole file first.
TEST_F(History, removing_a_family_keeps_a_backup_and_the_other_families) {
    // Flint's rows are read before the removal so their count can be compared afterwards.
    const auto others = history::rows(history::records_file(), std::string("Flint"));
    // Both answers are arranged before the click: yes confirms the removal, and OK closes the
    // result box, which may take up to 30 s to appear.
    auto yes = answer("はい");
    auto done = answer("OK", 30000);
    QTest::mouseClick(view()->findChild<QPushButton*>("history_remove"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return done->seen; }));
    EXPECT_TRUE(yes->text.startsWith("「Kestrel」の記録 9件 を消します。")) << yes->text;
    EXPECT_TRUE(done->text.startsWith("9件 を消しました。\n控え … records2.csv.bak_"))
        << done->text;
    EXPECT_TRUE(history::rows(history::records_file(), std::string("Kestrel")).empty());
    EXPECT_EQ(history::rows(history::records_file(), std::string("Flint")).size(), others.size());
    // Exactly one backup is expected, and it holds the file as it was before removal: a header and
    // all ten rows, Flint's included.
    int backups = 0;
    for (const auto& e : fs::directory_iterator(history::records_file().parent_path()))
        if (e.path().filename().string().starts_with("records2.csv.bak_")) {
            ++backups;
            EXPECT_EQ(parse_csv(read_file(e.path()).value()).size(), 11u);  // header + 10 rows
        }
    EXPECT_EQ(backups, 1);
    // The pane rereads after removal, and the trade count drops to 0.
    ASSERT_TRUE(wait_for([&] { return cell("取引") == "0"; }));

    // Nothing left: it only says so.
    auto none = answer("OK");
    QTest::mouseClick(view()->findChild<QPushButton*>("history_remove"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return none->seen; }));
    EXPECT_EQ(none->text, "「Kestrel」の記録はありません。");
}

// This week's rows are what the day's and week's limits are counted from at the next start:
// they stay, and the question says so.
TEST_F(History, removing_a_family_keeps_this_weeks_rows_and_says_they_stay_counted) {
    // Adds a settled Kestrel row written now, so it falls in the current week, on top of the nine
    // fixture rows.
    ASSERT_TRUE(bridge::rec("practice",
                            {"Kestrel:EURJPY",
                             "EURJPY|FD|15S|HIGHLOW|HIGH",
                             "settled",
                             "trade=5 負 損益-1000円 受取0円",
                             {},
                             "2.0",
                             "1000.0"},
                            history::records_file()));
    // The week's start as local month and day, formatted as month/day without zero padding, so
    // March 4 gives 3/4.
    const LocalTime monday = local_time(decision::week_start());
    const std::string since = format("%d/%d", monday.month, monday.day);
    auto yes = answer("はい");
    auto done = answer("OK", 30000);
    QTest::mouseClick(view()->findChild<QPushButton*>("history_remove"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return done->seen; }));
    // The question still counts 9 rows to remove, because the row added this week is not among
    // them.
    EXPECT_TRUE(yes->text.startsWith("「Kestrel」の記録 9件 を消します。")) << yes->text;
    EXPECT_TRUE(yes->text.contains(QString::fromStdString(
        format("・今週（%s から）の記録 1件 は残ります。今日と今週の負け・回数・連敗はこの記録"
               "から数えるので、消さずに残します\n",
               since))))
        << yes->text;
    EXPECT_TRUE(done->text.startsWith("9件 を消しました。")) << done->text;
    // Only the row added this week is left for Kestrel.
    EXPECT_EQ(history::rows(history::records_file(), std::string("Kestrel")).size(), 1u);

    // Only this week's left: nothing is removed, and it says why.
    auto kept = answer("OK");
    QTest::mouseClick(view()->findChild<QPushButton*>("history_remove"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return kept->seen; }));
    EXPECT_EQ(kept->text, QString::fromStdString(
                              format("「Kestrel」の記録 1件 は、どれも今週（%s から）のものです。"
                                     "\n\n今日と今週の負け・回数・連敗はこの記録から数えるので、"
                                     "消さずに残します。来週になれば消せます。",
                                     since)));
    EXPECT_EQ(history::rows(history::records_file(), std::string("Kestrel")).size(), 1u);
}

// Starts the simulator for each diagnostics test; only the tests that use it check that it
// started.
class Diagnostics : public AppFixture {
protected:
    OnSim on_sim;
};

// Checks that the connection check runs once even if pressed again, sends no order, writes no
// spool file and leaves the key store as it was.
TEST_F(Diagnostics, connection_check_runs_once_orders_nothing_and_leaves_no_file) {
    ASSERT_TRUE(on_sim.sim.started());
    families({"Kestrel"});
    // Only the practice key is stored; the live key is left empty.
    keys(on_sim.sim.info().practice_key, "");
    fs::create_directories(home.spool);
    // The key store is read before the window opens so it can be compared byte for byte at the
    // end.
    const auto keys_before = read_file(local::keys::store_path());
    open();
    click("connection_test");
    CheckDialog* dialog = app->check_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "接続テスト");
    ASSERT_TRUE(wait_for([&] { return dialog->busy(); }, 5000));
    EXPECT_EQ(dialog->summary()->text(), "調べています…");
    // Pressed while the first check is still busy, this click must not start a second run.
    QTest::mouseClick(dialog->findChild<QPushButton*>("check_again"), Qt::LeftButton);  // ignored
    ASSERT_TRUE(wait_for([&] { return dialog->runs() == 1; }, 90000));
    // The extra 200 ms gives a queued second run time to show up in runs() before it is counted.
    QTest::qWait(200);
    EXPECT_EQ(dialog->runs(), 1);
    ASSERT_FALSE(dialog->rows().empty());
    // The summary line is the one the worst row state maps to.
    const std::string worst = local::check::worst(dialog->rows());
    EXPECT_EQ(dialog->summary()->text().toStdString(), state_look(worst).summary);
    for (const auto& r : on_sim.sim.requests())
        EXPECT_NE(r.value("path", ""), "/v1/trading/buy") << r.dump();
    // The spool folder was created empty before opening, so any file found here would have come
    // from the check.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.spool)) ++files;
    EXPECT_EQ(files, 0);
    EXPECT_EQ(read_file(local::keys::store_path()), keys_before);
}

// Checks that the connection check posts nothing to the notification hook until its send button is
// pressed, and then posts exactly one test message.
TEST_F(Diagnostics, a_test_notification_goes_only_on_its_button) {
    // An HTTPS sink that answers every request with 204 and records what it receives.
    belnox::testing::HttpsSink discord(204);
    ASSERT_TRUE(discord.started());
    // The trust bundle holds both the simulator's CA and the sink's CA, so both servers pass TLS
    // while BELNOX_CA_FILE points at it for this test.
    const fs::path bundle = home.dir / "trust.pem";
    ASSERT_TRUE(write_file_atomic(
        bundle, *read_file(on_sim.sim.info().ca_file) + *read_file(discord.ca_file())));
    ScopedEnv trust("BELNOX_CA_FILE", bundle.string());
    // The endpoints file sends Discord calls to the sink's address.
    ASSERT_TRUE(write_json_atomic(home.dir / "belnox_endpoints.json",
                                  nlohmann::ordered_json{{"discord_base", discord.base()}}));
    families({"Kestrel"});
    auto cfgs = decision::load();
    cfgs.at("Kestrel")["notify"] = decision::Value{true};
    cfgs.at("Kestrel")["notify_discord"] =
        decision::Value{std::string("https://discord.com/api/webhooks/1/secret-token")};
    ASSERT_TRUE(decision::save(cfgs));
    open();
    click("connection_test");
    CheckDialog* dialog = app->check_dialog();
    // The first run happens on opening the check, with notifications turned on, and still sends
    // nothing.
    ASSERT_TRUE(wait_for([&] { return dialog->runs() == 1; }, 90000));
    EXPECT_TRUE(discord.requests().empty());
    // The send button starts a second run, and that run is the one that posts.
    QTest::mouseClick(dialog->findChild<QPushButton*>("check_send"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return dialog->runs() == 2; }, 90000));
    ASSERT_EQ(discord.requests().size(), 1u);
    EXPECT_NE(discord.requests()[0].body.find("接続テスト（取引ではありません）"),
              std::string::npos)
        << discord.requests()[0].body;
}

// With no key stored, the key rows are skipped, so the summary cannot say that everything was
// confirmed.
TEST_F(Diagnostics, without_a_key_the_check_is_never_all_fine) {
    open();
    click("connection_test");
    CheckDialog* dialog = app->check_dialog();
    ASSERT_TRUE(wait_for([&] { return dialog->runs() == 1; }, 90000));
    EXPECT_NE(dialog->summary()->text(), "○ すべて確かめられました");
    bool key_skipped = false;
    for (const auto& r : dialog->rows())
        if (r.state == "skip") key_skipped = true;
    EXPECT_TRUE(key_skipped);
}

TEST_F(Diagnostics, information_window_names_products_hours_and_terms) {
    families({"Kestrel"});
    open();
    click("trade_info");
    InfoDialog* info = app->info_dialog();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->windowTitle(), "theoption の取引情報・注意事項");
    // The window must have exactly three pages: offers, terms and remarks, in that order.
    ASSERT_EQ(info->pages()->count(), 3);
    EXPECT_EQ(info->pages()->tabText(0), "  取引できる種類と時間  ");
    const QString offers = info->page_text(0), terms = info->page_text(1),
                  remarks = info->page_text(2);
    for (const char* word : {"HIGHLOW", "TOUCH", "日本時間 5・6・7時", "05:00:00"})
        EXPECT_TRUE(offers.contains(QString::fromUtf8(word))) << word;
    for (const char* word : {"限られた使用許諾", "禁止行為", "公開していません", "出どころ … "})
        EXPECT_TRUE(terms.contains(QString::fromUtf8(word))) << word;
    EXPECT_TRUE(remarks.contains("設定の値だけを見た確認です"));
}

// A list of assets too long for one line goes on under the list's own start, not under the
// page's left edge, where it would read as a row of its own.
TEST_F(Diagnostics, information_window_wraps_an_asset_list_under_itself) {
    open();
    click("trade_info");
    InfoDialog* info = app->info_dialog();
    ASSERT_NE(info, nullptr);
    // 700 px is narrow enough that the asset list has to wrap onto more than one line.
    info->resize(700, info->height());
    auto* edit = qobject_cast<QTextEdit*>(info->pages()->widget(0));
    ASSERT_NE(edit, nullptr);
    // Processing events lets the resize reach the text layout before the line positions are read.
    QApplication::processEvents();
    int wrapped = 0;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
        QTextLayout* layout = b.layout();
        const int list = b.text().indexOf("AUDJPY");
        // Only blocks that contain the list and have wrapped onto two or more lines are checked.
        if (list < 0 || !layout || layout->lineCount() < 2) continue;
        ++wrapped;
        // The x position where the list starts, which every later line of the block must match to
        // within 1 px.
        const qreal list_x = layout->lineForTextPosition(list).cursorToX(list);
        for (int i = 1; i < layout->lineCount(); ++i)
            EXPECT_NEAR(layout->lineAt(i).x(), list_x, 1.0) << b.text().toStdString();
    }
    // At least one block must have wrapped; otherwise the loop would have checked nothing.
    EXPECT_GT(wrapped, 0);
}

// With no MT4 open, clicking the MT4 lamp shows only the not-found message and the hint to start
// MT4.
TEST_F(Diagnostics, mt4_list_without_mt4_says_only_that) {
    open();
    auto box = answer("OK");
    click("lamp_mt4");
    ASSERT_TRUE(wait_for([&] { return box->seen; }));
    EXPECT_EQ(
        box->text,
        "開いている MT4 が見つかりません。\n\nMT4 を起動してから、もう一度お確かめください。");
}

}  // namespace
}  // namespace belnox::app
