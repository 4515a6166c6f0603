/*
 * Drives a SoftwarePane placed in a shown window and checks what it shows and does: the version
 * and log-folder texts, the count of daily log days, the update check against a feed that cannot
 * be reached and against a local HTTPS server with a signed feed, the theme choice, and the log
 * export. The fixture gives the pane three callbacks and the shared Worker. The callbacks append
 * each log line to lines, record each chosen theme in themes, and report run_going. Tests
 * therefore observe the pane only through these vectors and its widgets. Work done on the worker
 * arrives later, so results are polled with wait_for. The objects returned by answer() tell
 * whether a message box was seen and what text it had.
 */
#include "app/panes/software_pane.hpp"

#include "app/theme.hpp"
#include "app/worker.hpp"
#include "common/daily_log.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "gui_support.hpp"
#include "local/updates.hpp"
#include "support/https_sink.hpp"
#include "support/release_key.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <future>

namespace belnox::app {
namespace {
using namespace testing;

// Members are destroyed in reverse order of declaration, so window goes first, taking the pane it
// owns with it, before worker and home.
class SoftwarePaneTest : public ::testing::Test {
protected:
    Home home;
    Worker worker;
    // lines receives each log line the pane reports, and themes receives each theme the pane
    // switches to.
    std::vector<std::string> lines, themes;
    // Read by the pane only through the last constructor callback; tests flip it to simulate a run
    // starting or stopping.
    bool run_going = false;
    QWidget window;
    // Not deleted here: once added to the window's layout the pane is a Qt child of window.
    SoftwarePane* pane = nullptr;

    void SetUp() override {
        auto* box = new QVBoxLayout(&window);
        pane = new SoftwarePane(
            &window, [this](const std::string& l) { lines.push_back(l); },
            [this](const std::string& t) {
                // The preference is stored before the restart question comes.
                EXPECT_EQ(theme::load_theme(), t);
                themes.push_back(t);
            },
            worker, [this] { return run_going; });
        box->addWidget(pane);
        window.resize(1000, 800);
        window.show();
        // Later visibility, geometry and mouse-click checks need a window that is really on
        // screen; an ASSERT failure here ends the test before its body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Stops the worker while the pane and the vectors its callbacks write to still exist.
    void TearDown() override { worker.stop(); }

    // Substring match over every QLabel and QPushButton under the pane, so "0.9.0" also matches a
    // longer version sentence.
    bool shows(const QString& part) {
        for (auto* l : pane->findChildren<QLabel*>())
            if (l->text().contains(part)) return true;
        for (auto* b : pane->findChildren<QPushButton*>())
            if (b->text().contains(part)) return true;
        return false;
    }
};

TEST_F(SoftwarePaneTest, shows_version_logs_and_help) {
    for (const char* part : {"バージョン", "記録（ログ）", "お問い合わせ", "取扱説明書", "いまの版",
                             "置き場", "0.9.0", "そのまま残ります", "1日1ファイル・過去30日分"})
        EXPECT_TRUE(shows(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(shows(QString::fromStdString((home.dir / "logs").string())));
    // With no log files yet, the day line shows the empty message.
    EXPECT_EQ(pane->days_line()->text(), "まだありません");
    (void)daily_log::write("a", 1760000000.0);
    (void)daily_log::write("b", 1760200000.0);
    // refresh() is called so that the pane reads the two files written after it was built; they
    // are 200000 seconds apart and fall on two separate days.
    pane->refresh();
    EXPECT_EQ(pane->days_line()->text(), "2 日分（2025-10-09 〜 2025-10-12）");
}

TEST_F(SoftwarePaneTest, update_button_stays_hidden_until_a_newer_version_is_found) {
    EXPECT_TRUE(pane->update_button()->isHidden());
    // A feed that cannot be reached: said so, nothing offered.
    ordered_json ends = {{"update_feed", "https://127.0.0.1:9/belnox_version.json"}};
    ASSERT_TRUE(write_json_atomic(home.dir / "belnox_endpoints.json", ends));
    QTest::mouseClick(pane->findChild<QPushButton*>("check_update"), Qt::LeftButton);
    // The pending text changes only when the worker's result has come back, so this wait marks the
    // end of the check.
    ASSERT_TRUE(wait_for([&] { return pane->update_line()->text() != "調べています…"; }));
    EXPECT_EQ(pane->update_line()->text(), "版の情報を取得できませんでした");
    EXPECT_TRUE(pane->update_button()->isHidden());
    // The same outcome also goes to the log callback, prefixed with the action's name.
    EXPECT_EQ(lines.back(), "更新の確認 … 版の情報を取得できませんでした");
}

// During a run the record file and the journal grow and the programs are in use: the pane
// refuses the update, says why, and offers it again once the run has stopped.
TEST_F(SoftwarePaneTest, an_update_waits_for_the_run_to_stop) {
    // The signed feed below can be verified only by a build that trusts the test key.
    if (!local::updates::trusts_test_key()) GTEST_SKIP() << "not a test build";
    belnox::testing::HttpsSink server(404);
    ASSERT_TRUE(server.started());
    // For this scope the environment variable names the local server's CA file, so the client can
    // accept its certificate.
    belnox::testing::ScopedEnv ca("BELNOX_CA_FILE", server.ca_file());
    belnox::testing::TestKey key;
    const auto zip = home.dir / "next.zip";
    // The zip holds the replacement program, and the feed signed with key offers it as version
    // 9.9.9 with a statement dated 60 seconds in the past.
    belnox::testing::make_zip(zip, {{"belnox-app.exe", "new program"}});
    const std::string bytes = read_file(zip).value();
    server.offer("/next.zip", bytes);
    server.offer("/belnox_version.json",
                 belnox::testing::signed_feed(
                     key, belnox::testing::statement_for(bytes, "9.9.9", now_epoch() - 60),
                     server.base() + "/next.zip")
                     .dump());
    // The public half of the test key is written into home, where the test build reads it.
    ASSERT_TRUE(
        write_file_atomic(home.dir / std::string(local::updates::TEST_KEY_FILE), key.public_pem()));
    // The old program must stay byte for byte until the update is actually allowed.
    ASSERT_TRUE(write_file_atomic(home.dir / "belnox-app.exe", "old program"));
    ASSERT_TRUE(
        write_json_atomic(home.dir / "belnox_endpoints.json",
                          ordered_json{{"update_feed", server.base() + "/belnox_version.json"}}));

    // The run is marked as going before the check, so the update is found while trading.
    run_going = true;
    QTest::mouseClick(pane->findChild<QPushButton*>("check_update"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !pane->update_button()->isHidden(); }))
        << pane->update_line()->text().toStdString();
    EXPECT_EQ(pane->run_note()->text(), "取引中は更新できません。停止すると更新できます。");
    EXPECT_TRUE(pane->run_note()->isVisible());
    // The button is shown but disabled while run_going is true.
    EXPECT_FALSE(pane->update_button()->isEnabled());
    // Asked anyway (the button pressed as the run started): refused with the reason.
    auto refused = answer("OK");
    // Calling do_update directly gets past the disabled button; the pane must still refuse and
    // leave the program untouched.
    pane->do_update();
    ASSERT_TRUE(wait_for([&] { return refused->seen; }));
    EXPECT_TRUE(refused->text.startsWith("取引中は更新できません。"))
        << refused->text.toStdString();
    EXPECT_EQ(read_file(home.dir / "belnox-app.exe").value_or(""), "old program");

    run_going = false;  // 停止
    // No click is needed: the pane notices the run stopped by itself, and the wait gives it time.
    ASSERT_TRUE(wait_for([&] { return pane->update_button()->isEnabled(); }));
    EXPECT_EQ(pane->run_note()->text(), "停止しました。「この版に更新する」で更新できます。");
    auto agreed = answer("はい");
    // A 60000 ms limit, because download, verification and replacement all run on the worker
    // before the final box appears.
    auto done = answer("OK", 60000);
    QTest::mouseClick(pane->update_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return done->seen; }, 60000));
    EXPECT_TRUE(agreed->seen);
    EXPECT_NE(done->text.indexOf("そのまま"), -1) << done->text.toStdString();
    EXPECT_EQ(read_file(home.dir / "belnox-app.exe").value_or(""), "new program");
}

// An address moved by belnox_endpoints.json is always in view on the pane.
TEST(software_pane, shows_when_an_endpoint_is_overridden) {
    Home home;
    Worker worker;
    QWidget window;
    // Empty callbacks and no run check; each call builds a fresh pane, which reads the endpoints
    // file when constructed.
    auto make = [&] { return new SoftwarePane(&window, {}, {}, worker); };
    auto* plain = make();
    // Without an endpoints file there is no override line at all, not an empty one.
    EXPECT_EQ(plain->override_line(), nullptr);
    ASSERT_TRUE(write_json_atomic(home.dir / "belnox_endpoints.json",
                                  ordered_json{{"update_feed", "https://feed.example/v.json"}}));
    auto* moved = make();
    ASSERT_NE(moved->override_line(), nullptr);
    EXPECT_EQ(moved->override_line()->text(),
              "★接続先の上書きが有効です（belnox_endpoints.json か環境変数）: update_feed");
    // Stopped by hand because there is no fixture TearDown.
    worker.stop();
}

TEST_F(SoftwarePaneTest, low_window_scrolls_to_the_last_card) {
    // 420 pixels high is too short for all the cards, which forces the vertical scrollbar.
    window.resize(760, 420);
    // The short waits let the layout settle after the resize and after the scroll.
    QTest::qWait(50);
    QScrollBar* bar = pane->scroll()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QTest::qWait(20);
    QLabel* contact = nullptr;
    for (auto* l : pane->findChildren<QLabel*>())
        if (l->text() == "使い方・お問い合わせ") contact = l;
    ASSERT_NE(contact, nullptr);
    QWidget* card = contact->parentWidget();
    // The card's rectangle is mapped into viewport coordinates; the whole card, not just its
    // title, has to fit.
    QRect in_view(card->mapTo(pane->scroll()->viewport(), QPoint(0, 0)), card->size());
    EXPECT_TRUE(pane->scroll()->viewport()->rect().contains(in_view))
        << in_view.y() << "+" << in_view.height() << " in " << pane->scroll()->viewport()->height();
}

TEST_F(SoftwarePaneTest, choosing_a_theme_stores_it_before_the_restart_question) {
    // Picks whichever theme is not current, so the click is a real change.
    const std::string other = theme::current() == "dark" ? "light" : "dark";
    // Setting the current theme again must neither call the theme callback nor write
    // belnox_ui.json.
    pane->set_theme(theme::current());
    EXPECT_TRUE(themes.empty());
    EXPECT_FALSE(std::filesystem::exists(home.dir / "belnox_ui.json"));
    QTest::mouseClick(pane->findChild<QPushButton*>(QString::fromStdString("theme_" + other)),
                      Qt::LeftButton);
    // Exactly one callback; the SetUp callback has already checked that the stored preference
    // equals it.
    ASSERT_EQ(themes, std::vector<std::string>{other});
    EXPECT_EQ(pane->chosen_theme(), other);
    // The trader reads the theme's name, not its code.
    EXPECT_EQ(lines.back(),
              std::string("配色を「") + (other == "light" ? "ライト" : "ダーク") + "」にしました");
}

TEST_F(SoftwarePaneTest, export_writes_every_day_oldest_first) {
    auto none = answer("OK");
    // With no logs the answer is already recorded when export_log returns, so no wait is needed.
    pane->export_log((home.dir / "x.txt").string());
    EXPECT_EQ(none->text, "記録がまだありません。");
    (void)daily_log::write("new line", 1760200000.0);
    (void)daily_log::write("old line", 1760000000.0);
    auto done = answer("OK");
    pane->export_log((home.dir / "out.txt").string());
    ASSERT_TRUE(wait_for([&] { return done->seen; }));
    EXPECT_EQ(done->text, "2 日分を書き出しました。");
    auto text = read_file(home.dir / "out.txt").value_or("");
    auto old_at = text.find("===== 2025-10-09 =====");
    auto new_at = text.find("===== 2025-10-12 =====");
    ASSERT_NE(old_at, std::string::npos) << text;
    ASSERT_NE(new_at, std::string::npos) << text;
    EXPECT_LT(old_at, new_at);
    // The old day's line comes before the newer day's header, so each day's lines stay under their
    // own header.
    EXPECT_LT(text.find("old line"), new_at);
}

TEST_F(SoftwarePaneTest, a_failed_export_is_not_reported_as_done) {
    (void)daily_log::write("line", 1760000000.0);
    // The target is an existing non-empty directory, so writing a file at that path fails.
    std::filesystem::create_directories(home.dir / "taken" / "inside");
    auto said = answer("OK");
    pane->export_log((home.dir / "taken").string());
    ASSERT_TRUE(wait_for([&] { return said->seen; }));
    EXPECT_TRUE(said->text.startsWith("★書き出せませんでした")) << said->text.toStdString();
}

// Reading and writing up to a month of daily logs happens on the worker: the window thread
// returns at once and the result is told when the worker is done.
TEST_F(SoftwarePaneTest, export_reads_and_writes_on_the_worker) {
    // Three writes 86400 seconds apart give one file per day, hence "3 日分".
    for (int day = 0; day < 3; ++day) (void)daily_log::write("line", 1760000000.0 + day * 86400.0);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    struct Open {
        std::promise<void>& gate;
        ~Open() {
            try {
                gate.set_value();
            } catch (...) {
            }
        }
    } open_at_end{gate};
    // Occupies the worker, so the export can only queue behind this job.
    worker.run([opened] { opened.wait(); });  // the worker is busy with something else

    const auto out = home.dir / "out.txt";
    auto done = answer("OK");
    pane->export_log(out.string());
    // No file and no message yet prove that export_log only queued the work and returned.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(done->seen);

    gate.set_value();
    ASSERT_TRUE(wait_for([&] { return done->seen; }));
    EXPECT_EQ(done->text, "3 日分を書き出しました。");
    EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace belnox::app
