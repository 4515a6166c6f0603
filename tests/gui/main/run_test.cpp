// Runs started, watched and stopped from the window, against the simulator over real TLS and
// WebSocket, with real signal files in the spool folder.
#include "app_fixture.hpp"
#include "common/time.hpp"
#include "local/history.hpp"

#include <QLabel>

#include <fstream>

namespace belnox::app {
namespace {
using namespace testing;

// Each test in this fixture starts with the simulator already running, one family called Kestrel,
// and the simulator's own practice and live keys stored for the window.
class RunFromWindow : public AppFixture {
protected:
    // Declared before sim, because members are built in declaration order and sim binds to the
    // simulator inside on_sim.
    OnSim on_sim;
    belnox::testing::SimProcess& sim = on_sim.sim;
    // Gives each signal file in a test its own number, so two files written in the same second
    // still get different names.
    int sequence = 0;

    // ASSERT_TRUE inside SetUp ends the test at once if the simulator did not start, so no window
    // is opened against a server that is not there.
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        families({"Kestrel"});
        keys(sim.info().practice_key, sim.info().live_key);
    }
    // A 300 ms poll makes the window pick up balance, connection and trade changes quickly, which
    // keeps the wait_for loops short.
    void open_fast() {
        AppOptions options;
        options.poll_ms = 300;
        open(options);
    }
    // The signal is written under a .part name and then renamed. The spool folder only ever shows
    // the final name once the content is complete. For example, at t=100 the third call writes
    // sig_100_gui_3.txt.
    void signal(const std::string& text) {
        std::filesystem::create_directories(home.spool);
        auto t = static_cast<long long>(now_epoch());
        std::string name =
            "sig_" + std::to_string(t) + "_gui_" + std::to_string(++sequence) + ".txt";
        auto part = home.spool / (name + ".part");
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before the rename. The lines are the epoch time, the signal text and a from=test||
        // trailer, each ended with CRLF.
        std::ofstream(part, std::ios::binary) << t << "\r\n" << text << "\r\nfrom=test||\r\n";
        std::filesystem::rename(part, home.spool / name);
    }
    // Counts the buy orders the simulator has seen by walking its request log for REST calls to
    // the buy path; it is zero when nothing was ordered.
    int buys() {
        int n = 0;
        for (const auto& r : sim.requests())
            if (r.value("kind", "") == "rest" && r.value("path", "") == "/v1/trading/buy") ++n;
        return n;
    }
    // Reads records2.csv on each call and answers whether any row has the given result, such as
    // filled or paper.
    bool recorded(const std::string& result) {
        for (const auto& r : local::history::rows(home.dir / "records2.csv"))
            if (r.result == result) return true;
        return false;
    }
    // Uses EXPECT rather than ASSERT, so every part of the stopped look that is wrong is reported,
    // not just the first.
    void expect_stopped() {
        EXPECT_FALSE(app->running());
        EXPECT_EQ(app->env_chip()->text(), "停止中");
        EXPECT_TRUE(find("start_practice")->isVisible());
        EXPECT_TRUE(find("start_live")->isVisible());
        EXPECT_FALSE(find("stop")->isVisible());
        EXPECT_NE(app->chip("conn")->value(), "接続中");
        EXPECT_FALSE(find<QLabel>("live_caption")->isVisible());
    }
};

TEST_F(RunFromWindow, practice_run_trades_a_signal_and_stop_restores_the_stopped_state) {
    open_fast();
    click("start_practice");
    ASSERT_TRUE(app->running());
    EXPECT_EQ(app->env_chip()->text(), "デモ稼働中");
    EXPECT_EQ(app->env_chip()->accessibleName(), "デモ稼働中");
    EXPECT_TRUE(find("stop")->isVisible());
    EXPECT_FALSE(find("start_practice")->isVisible());
    EXPECT_FALSE(find<QLabel>("live_caption")->isVisible());
    EXPECT_TRUE(logged("― 開始しました（デモ口座）― 有効 … Kestrel"));
    // The balance chip only shows the simulator's balance after a poll has reached the broker, so
    // this also waits for the first successful poll.
    ASSERT_TRUE(wait_for([&] { return app->chip("bal")->value() == "1,000,000 円"; }));
    EXPECT_EQ(app->chip("conn")->value(), "接続中");
    // Screen readers and UI drivers read what the user sees.
    EXPECT_EQ(app->chip("conn")->accessibleName(), "接続状態 接続中");
    EXPECT_EQ(app->chip("bal")->accessibleName(), "口座残高 1,000,000 円");
    // The signal is written only once the run reports its contract feed ready, so the test does
    // not race the feed.
    ASSERT_TRUE(wait_for([&] { return app->run().view().feed_ready; }));

    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_for([&] { return logged("EURJPY"); }));
    // The today chip counts the signal just traded as one trade.
    ASSERT_TRUE(wait_for([&] { return app->chip("today")->value() == "1 回"; }));
    EXPECT_TRUE(recorded("filled"));

    click("stop");
    expect_stopped();
    EXPECT_EQ(app->chip("spool")->value(), "待機中");
    EXPECT_EQ(app->chip("conn")->value(), "—");
    EXPECT_TRUE(logged("― 停止しました ―"));
    // A new start waits until the run has fully ended, then the buttons come back.
    ASSERT_TRUE(wait_for([&] { return app->run_ended(); }, 60000));
    ASSERT_TRUE(wait_for([&] { return find("start_practice")->isEnabled(); }));
    EXPECT_TRUE(find("start_live")->isEnabled());
}

TEST_F(RunFromWindow, live_start_answered_no_starts_nothing) {
    // Setting the family to the record-only paper mode before the window opens makes the live
    // question list it under the families that start buying for real.
    auto cfgs = decision::load();
    cfgs.at("Kestrel")["mode"] = decision::Value{std::string("paper")};
    ASSERT_TRUE(decision::save(cfgs));
    open_fast();
    // The answer is arranged before the click because the question box opens during the click; the
    // returned handle records whether the box was seen and what it said.
    auto no = answer("いいえ");
    click("start_live");
    ASSERT_TRUE(no->seen);
    EXPECT_TRUE(no->text.startsWith("本番口座のキーです。実資金でエントリーします。")) << no->text;
    EXPECT_TRUE(no->text.contains("有効なシグナル … Kestrel")) << no->text;
    EXPECT_TRUE(no->text.contains("今回から実際に購入します … Kestrel")) << no->text;
    EXPECT_TRUE(no->text.endsWith("開始してよろしいですか？")) << no->text;
    expect_stopped();
    // The bridge never left idle, so declining the question started nothing.
    EXPECT_EQ(app->run().state(), bridge::RunState::idle);
    // The retired paper mode is switched only when a start goes ahead.
    EXPECT_EQ(decision::get_text(decision::load().at("Kestrel"), "mode"), "paper");

    // The same family is still in paper mode here, so this second start asks the same question;
    // this time it is accepted.
    auto yes = answer("はい");
    click("start_live");
    ASSERT_TRUE(app->running());
    EXPECT_EQ(app->env_chip()->text(), "本番稼働中");
    EXPECT_TRUE(find<QLabel>("live_caption")->isVisible());
    // Accepting the start writes the switch from paper to real into the saved settings.
    EXPECT_EQ(decision::get_text(decision::load().at("Kestrel"), "mode"), "real");
    click("stop");
    expect_stopped();
}

// A practice start asks nothing, so it changes nothing: a family still in the retired
// record-only mode keeps recording only, and the next live start still lists it in its
// question before it buys for real.
TEST_F(RunFromWindow, a_practice_start_leaves_record_only_families_as_they_are) {
    auto cfgs = decision::load();
    cfgs.at("Kestrel")["mode"] = decision::Value{std::string("paper")};
    ASSERT_TRUE(decision::save(cfgs));
    open_fast();
    click("start_practice");
    ASSERT_TRUE(app->running());
    // Both the saved settings and the window's in-memory copy still say paper after a practice
    // start.
    EXPECT_EQ(decision::get_text(decision::load().at("Kestrel"), "mode"), "paper");
    EXPECT_EQ(decision::get_text(app->cfgs().at("Kestrel"), "mode"), "paper");
    EXPECT_TRUE(logged("次のシグナルは「記録のみ」のまま動きます（注文はしません）… Kestrel"));
    ASSERT_TRUE(wait_for([&] { return app->run().view().feed_ready; }));
    signal("Kestrel:EURJPY High 15sec");
    // A paper-mode family records the signal with the result paper, and the simulator sees no buy
    // request.
    ASSERT_TRUE(wait_for([&] { return recorded("paper"); }));
    EXPECT_EQ(buys(), 0);
    click("stop");
    // A new start waits for the previous run to end, so this waits up to 60 s for the live button
    // to be enabled.
    ASSERT_TRUE(wait_for([&] { return find("start_live")->isEnabled(); }, 60000));

    auto yes = answer("はい");
    click("start_live");
    ASSERT_TRUE(yes->seen);
    EXPECT_TRUE(yes->text.contains("今回から実際に購入します … Kestrel")) << yes->text;
    ASSERT_TRUE(app->running());
    EXPECT_EQ(decision::get_text(decision::load().at("Kestrel"), "mode"), "real");
    EXPECT_TRUE(logged("★記録のみだったシグナルを実際の購入に切り替えました … Kestrel"));
    click("stop");
    expect_stopped();
}

// The buy_errors fault makes the simulator answer buys with code 13, the code this run stops on.
TEST_F(RunFromWindow, a_stop_the_bridge_makes_brings_the_window_back_with_the_reason) {
    sim.control("/faults", {{"buy_errors", {13}}});
    open_fast();
    click("start_practice");
    ASSERT_TRUE(app->running());
    ASSERT_TRUE(wait_for([&] { return app->run().view().feed_ready; }));
    // The warning is arranged before the signal because it appears only after the failed buy; its
    // 60 s limit covers the run's stop.
    auto warning = answer("OK", 60000);
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_for([&] { return warning->seen; }, 60000));
    EXPECT_TRUE(warning->text.contains("ブローカーが停止コードを返したため止まりました（code=13）"))
        << warning->text;
    expect_stopped();
    EXPECT_TRUE(logged("★取引を停止しました … ブローカーが停止コードを返したため止まりました"));
    // Later polls never bring back a running look.
    QTest::qWait(700);
    EXPECT_NE(app->chip("conn")->value(), "接続中");
    EXPECT_EQ(app->env_chip()->text(), "停止中");
}

TEST_F(RunFromWindow, closing_during_a_run_waits_for_the_order_in_flight) {
    open_fast();
    click("start_practice");
    ASSERT_TRUE(wait_for([&] { return app->run().view().feed_ready; }));
    // Each buy is slowed by 1.5 s, so the order is still on its way when the window is closed.
    sim.control("/faults", {{"call_latency_ms", {{"buy", 1500}}}});
    signal("Kestrel:EURJPY High 15sec");
    // Waiting until the simulator has seen the buy makes sure the close happens while the order is
    // in flight.
    ASSERT_TRUE(wait_for([&] { return buys() == 1; }));
    app->close();  // practice, nothing held yet: no question
    // close() returns before the window is hidden, which happens only after the run has ended.
    ASSERT_TRUE(wait_for([&] { return !app->isVisible(); }, 60000));
    EXPECT_TRUE(app->run_ended());
    // The order on the wire was waited for and recorded, never lost.
    EXPECT_TRUE(recorded("filled"));
    EXPECT_TRUE(logged("― 閉じます ―"));
    EXPECT_TRUE(logged("停止して、送った注文の結果を待っています…"));
}

TEST_F(RunFromWindow, closing_a_live_run_asks_first) {
    open_fast();
    // Accepts the live start question; the close question is arranged separately below.
    answer("はい");
    click("start_live");
    ASSERT_TRUE(app->running());
    // Declining the close question keeps both the window and the run going.
    auto no = answer("いいえ");
    app->close();
    ASSERT_TRUE(no->seen);
    EXPECT_TRUE(no->text.startsWith("本番口座で取引中です。")) << no->text;
    EXPECT_TRUE(app->isVisible());
    EXPECT_TRUE(app->running());
    auto yes = answer("はい");
    app->close();
    ASSERT_TRUE(wait_for([&] { return !app->isVisible(); }, 60000));
    EXPECT_TRUE(app->run_ended());
}

}  // namespace
}  // namespace belnox::app
