// What the window says while it watches: the lamps after a start, the intake line of a pane,
// and the alert watcher's lines and the spool chip, with real widgets, real files and, for
// runs, the simulator over real TLS and WebSocket.
#include "app/widgets/tip.hpp"
#include "app_fixture.hpp"
#include "common/time.hpp"
#include "intake/rules.hpp"
#include "support/fake_alert_windows.hpp"

#include <QLabel>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace belnox::app {
namespace {
using namespace testing;

// Timers that would repaint on their own are pushed out of the test's reach, so what is
// seen comes from the event under test.
AppOptions quiet_ticks() {
    AppOptions options;
    options.health_ms = 3600 * 1000;
    options.idle_ms = 3600 * 1000;
    options.poll_ms = 3600 * 1000;
    return options;
}

class Status : public AppFixture {};

// A run's first poll comes before the contract list; the lamp follows the list when it
// arrives instead of saying "配信が届きません" until a later tick.
TEST_F(Status, the_broker_lamp_turns_ok_when_the_contract_feed_arrives) {
    OnSim on_sim;
    ASSERT_TRUE(on_sim.sim.started());
    families({"Kestrel"});
    keys(on_sim.sim.info().practice_key, on_sim.sim.info().live_key);
    open(quiet_ticks());
    click("start_practice");
    ASSERT_TRUE(app->running());
    ASSERT_TRUE(wait_for([&] { return app->run().view().feed_ready; }));
    ASSERT_TRUE(wait_for([&] { return app->lamp(0)->state() == "ok"; }))
        << app->lamp(0)->line().toStdString();
    EXPECT_TRUE(app->lamp(0)->line().startsWith("正常（")) << app->lamp(0)->line();
    click("stop");
}

// The gateway goes down and comes back without its `ready`: the table held is only the copy
// kept from the link before and the run takes up no signal, so neither lamp of the run is
// green; both are once the feed is back.
TEST_F(Status, with_the_gateway_down_the_kept_table_is_not_a_feed) {
    OnSim on_sim;
    auto& sim = on_sim.sim;
    ASSERT_TRUE(sim.started());
    families({"Kestrel"});
    keys(sim.info().practice_key, sim.info().live_key);
    AppOptions options;
    options.health_ms = 200;
    options.poll_ms = 300;
    open(options);
    click("start_practice");
    ASSERT_TRUE(app->running());
    ASSERT_TRUE(wait_for([&] { return app->lamp(0)->state() == "ok"; }))
        << app->lamp(0)->line().toStdString();
    ASSERT_TRUE(wait_for([&] { return app->lamp(1)->state() == "ok"; }))
        << app->lamp(1)->line().toStdString();

    sim.control("/faults", {{"ready_delay_ms", 60000}});
    sim.control("/drop", nlohmann::json::object());
    ASSERT_TRUE(wait_for([&] {
        return app->lamp(0)->line() == "配信が切れています（つなぎ直し中）";
    })) << app->lamp(0)->line().toStdString();
    EXPECT_EQ(app->lamp(0)->state(), "warn");
    EXPECT_GT(app->run().view().contract_rows, 0u);
    EXPECT_TRUE(app->lamp(0)->tip()->text().contains("件は切れる前の控えです"))
        << app->lamp(0)->tip()->text();
    ASSERT_TRUE(wait_for([&] { return app->lamp(1)->state() == "warn"; }))
        << app->lamp(1)->line().toStdString();
    EXPECT_EQ(app->lamp(1)->line(), "配信待ち（合図を待たせています）");

    sim.control("/faults", {{"reset", true}});
    sim.control("/drop", nlohmann::json::object());
    ASSERT_TRUE(wait_for([&] { return app->lamp(0)->state() == "ok"; }, 30000))
        << app->lamp(0)->line().toStdString();
    ASSERT_TRUE(wait_for([&] { return app->lamp(1)->state() == "ok"; }))
        << app->lamp(1)->line().toStdString();
    click("stop");
}

// A repaint that fails (a process ending while its files are read, say) is said once, in
// Japanese, the lamps stop claiming what they showed, and the next repaints go on.
TEST_F(Status, a_failed_lamp_repaint_is_said_and_the_lamps_go_on) {
    auto failing = std::make_shared<std::atomic<bool>>(true);
    auto failures = std::make_shared<std::atomic<int>>(0);
    AppOptions options = quiet_ticks();
    options.health_ms = 100;
    options.health = [failing, failures](const std::filesystem::path& spool,
                                         const local::health::RunFacts& run) {
        if (*failing) {
            ++*failures;
            throw std::runtime_error("basic_filebuf::underflow error reading the file");
        }
        return local::health::summary(spool, run);
    };
    open(options);
    ASSERT_TRUE(wait_for([&] { return *failures >= 3; }));
    ASSERT_TRUE(wait_for([&] { return app->lamp(1)->line() == "確かめられません"; }))
        << app->lamp(1)->line().toStdString();
    EXPECT_EQ(app->lamp(1)->state(), "unknown");

    *failing = false;
    std::filesystem::create_directories(home.spool);
    std::ofstream(home.spool / "sig_1_x_1.txt") << "1\r\nKestrel:USDJPY High 15sec\r\n";
    ASSERT_TRUE(wait_for([&] { return app->lamp(1)->tip()->text().contains("これまで 1件"); }))
        << app->lamp(1)->tip()->text();
    EXPECT_EQ(app->lamp(1)->line(), "開始していません");
    int said = 0;
    for (const auto& line : app->lines()) {
        said += line.find("★状態ランプを更新できませんでした（次の確認でもう一度調べます）") !=
                std::string::npos;
        EXPECT_EQ(line.find("basic_filebuf"), std::string::npos) << line;
    }
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(logged("状態ランプをまた更新できるようになりました"));
}

// Asked while one repaint is on its way, the lamps are painted once more with what holds
// then, not left with what held before.
TEST_F(Status, a_lamp_repaint_asked_while_one_is_pending_is_not_dropped) {
    open(quiet_ticks());
    for (int round = 1; round <= 3; ++round) {
        app->refresh_health();
        std::filesystem::create_directories(home.spool);
        std::ofstream(home.spool / ("sig_1_x_" + std::to_string(round) + ".txt"))
            << "1\r\nKestrel:USDJPY High 15sec\r\n";
        app->refresh_health();
        const QString want = QString::fromStdString("これまで " + std::to_string(round) + "件");
        ASSERT_TRUE(wait_for([&] { return app->lamp(1)->tip()->text().contains(want); }))
            << app->lamp(1)->tip()->text();
    }
}

// The intake line names the terminal that writes the family's signals once the window has
// counted the sources, not only when a pane is built.
TEST_F(Status, the_intake_line_names_the_terminal_found_after_the_pane_was_built) {
    families({"Kestrel"});
    open(quiet_ticks());
    ASSERT_NE(app->pane("Kestrel"), nullptr);
    auto* note = app->pane("Kestrel")->findChild<QLabel*>("terminal_note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().isEmpty());
    std::filesystem::create_directories(home.spool);
    const auto t = static_cast<long long>(now_epoch());
    std::ofstream(home.spool / ("sig_" + std::to_string(t) + "_1_1.txt"))
        << t << "\r\nKestrel:USDJPY High 15sec\r\nfrom=OANDA MT4|12345|\r\n";
    // The first idle tick recounts the sources.
    ASSERT_TRUE(wait_for([&] { return note->text() == "◂ OANDA MT4 から受信"; })) << note->text();
}

// Each alert taken from the dialog is logged as such and shows on the spool chip at once;
// the watcher starts on a dialog with the words the user knows.
TEST_F(Status, an_alert_is_logged_and_shows_on_the_spool_chip_at_once) {
    SKIP_WITHOUT_ALERT_STAND_INS();
    belnox::testing::FakeAlertWindows windows;
    intake::AltRule rule;
    rule.name = "MyIndi";
    rule.match = "シグナル";
    ASSERT_TRUE(intake::save({rule}));
    std::vector<std::vector<std::string>> rows = {{"12:00", "USDJPY,M1", "買いシグナル USDJPY"}};
    windows.put_rows("mt4", rows);
    open(quiet_ticks());
    ASSERT_TRUE(
        wait_for([&] { return logged("アラート窓を見張ります（いまの 1 行は流しません）"); }));
    // The first idle tick has painted the stopped chip.
    ASSERT_TRUE(wait_for([&] { return app->chip("spool")->value() == "待機中"; }));

    rows.insert(rows.begin(), {"12:01", "USDJPY,M1", "売りシグナル USDJPY"});
    windows.put_rows("mt4", rows);
    ASSERT_TRUE(
        wait_for([&] { return logged("アラートを受け取りました … MyIndi:USDJPY Low 15sec"); }));
    // Stopped: received, and said plainly that nothing is ordered.
    ASSERT_TRUE(wait_for([&] { return app->chip("spool")->value() == "受信中（発注は停止中）"; }))
        << app->chip("spool")->value();
    EXPECT_EQ(app->chip("spool")->colour(), theme::C::GOLD);
}

}  // namespace
}  // namespace belnox::app
