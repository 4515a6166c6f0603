// Runs as the window owns them: started, watched, stopped and started again in one process,
// against the simulator over real TLS and WebSocket, with real files in the spool folder.
#include "bridge/run.hpp"
#include "bridge/records.hpp"
#include "e2e/bridge_run.hpp"

namespace belnox::bridge {
namespace {

class RunOwner : public BridgeRun {
protected:
    std::mutex ended_mu;
    std::vector<StopReason> ended;
    // Last: destroyed first, so that a run still ending reports into what is still there.
    bridge::Run run;

    RunOptions options() {
        RunOptions o;
        o.key = sim.info().practice_key;
        o.signals = cfgs;
        o.spool = spool;
        o.reconnect_sec = 0.2;
        o.notice_wait_sec = 5;
        return o;
    }

    void begin() {
        run.on_end([this](const StopReason& why) {
            std::lock_guard g(ended_mu);
            ended.push_back(why);
        });
        ASSERT_EQ(run.start(options()), std::nullopt);
        ASSERT_TRUE(wait_until([&] { return run.view().feed_ready; }));
        EXPECT_EQ(run.state(), RunState::running);
    }

    std::size_t ends() {
        std::lock_guard g(ended_mu);
        return ended.size();
    }
};

TEST_F(RunOwner, start_signal_stop_with_an_order_in_flight_and_start_again) {
    // The first trade may still be open when the second run starts: it keeps its slot.
    family("Kestrel")["max_open"] = 2LL;
    begin();
    RunView v = run.view();
    EXPECT_EQ(v.balance, 1'000'000.0);
    EXPECT_GT(v.contract_rows, 0u);
    EXPECT_TRUE(v.last_feed.has_value());

    // The broker takes a while to answer: the stop comes while the buy is on the wire.
    sim.control("/faults", {{"call_latency_ms", {{"buy", 1500}}}});
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return buys() == 1; }));
    run.stop();
    // A second start while the first run is still ending is refused.
    EXPECT_EQ(run.start(options()), std::optional<std::string>("前の稼働がまだ終わっていません"));
    ASSERT_TRUE(run.wait(40));
    EXPECT_EQ(run.state(), RunState::ended);
    EXPECT_EQ(run.reason().kind, StopReason::Kind::user);
    EXPECT_FALSE(run.reason().by_itself());
    EXPECT_EQ(ends(), 1u);
    // The order in flight was waited for and recorded, never lost.
    EXPECT_TRUE(has_row("filled")) << "unknown: " << run.unknown_orders().size();
    EXPECT_EQ(run.view().orders_today, 1);

    sim.control("/faults", {{"reset", true}});
    ASSERT_EQ(run.start(options()), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return run.view().feed_ready; }));
    // The new run took over today's count from the record file.
    EXPECT_EQ(run.view().orders_today, 1);
    EXPECT_TRUE(logged("記録ファイルから今日と今週の数字を引き継ぎました"));
    signal("Kestrel:USDJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == 2; }));
    EXPECT_EQ(buys(), 2);
    run.stop();
    ASSERT_TRUE(run.wait(40));
    EXPECT_EQ(ends(), 2u);
}

// The broker tells the account by the key alone: a live key at the practice address would
// trade real money under a practice label. Refused before anything reaches the broker.
TEST_F(RunOwner, a_key_of_another_account_is_refused_before_anything_is_sent) {
    ScopedEnv live_rest{"BELNOX_LIVE_REST", sim.info().live_rest};
    ScopedEnv live_gateway{"BELNOX_LIVE_GATEWAY", sim.info().live_gateway};
    family("Kestrel");
    struct Case {
        std::string env, key, refusal;
    } cases[] = {
        {"practice", sim.info().live_key,
         "このキーは本番口座（実際のお金）のものです。デモでは動かしません"
         "（デモ口座のキーを使ってください）"},
        {"live", sim.info().practice_key,
         "このキーはデモ口座（仮想資金）のものです。本番では動かしません"
         "（本番口座のキーを使ってください）"},
        {"live", "not-a-token",
         "キーの種類が読み取れません。本番では、本番口座のものと分かるキーでしか動かしません"},
    };
    for (const auto& c : cases) {
        RunOptions o = options();
        o.env = c.env;
        o.key = c.key;
        EXPECT_EQ(run.start(o), std::optional<std::string>(c.refusal)) << c.env << " " << c.key;
        EXPECT_EQ(run.state(), RunState::idle);
    }
    for (const auto& r : sim.requests()) EXPECT_EQ(r.value("kind", ""), "control") << r.dump();

    // Each account's own key starts.
    for (const auto& [env, key] :
         {std::pair{"practice", sim.info().practice_key}, std::pair{"live", sim.info().live_key}}) {
        RunOptions o = options();
        o.env = env;
        o.key = key;
        ASSERT_EQ(run.start(o), std::nullopt) << env;
        ASSERT_TRUE(wait_until([&] { return run.view().feed_ready; })) << env;
        run.stop();
        ASSERT_TRUE(run.wait(40));
    }
    for (const auto& r : sim.requests())
        if (r.contains("account")) EXPECT_EQ(r["account"], r["env"]) << r.dump();
}

TEST_F(RunOwner, a_stopping_code_ends_the_run_with_its_code) {
    family("Kestrel");
    sim.control("/faults", {{"buy_errors", {13}}});
    begin();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(run.wait(40));
    EXPECT_EQ(run.reason().kind, StopReason::Kind::broker_code);
    EXPECT_EQ(run.reason().detail, "13");
    EXPECT_TRUE(run.reason().by_itself());
    EXPECT_EQ(run.reason().text(), "ブローカーが停止コードを返したため止まりました（code=13）");
    EXPECT_EQ(buys(), 1);
}

TEST_F(RunOwner, a_rejected_key_ends_the_run_and_says_so_in_a_stop_notice) {
    testing::HttpsSink discord(204);
    discord_to(discord);
    auto& f = family("Kestrel");
    f["notify"] = true;
    f["notify_toast"] = false;
    f["notify_discord"] = std::string("https://discord.com/api/webhooks/1/stop-token");
    f["notify_events"] = std::string("停止");
    sim.control("/faults", {{"reject_keys", {sim.info().practice_key}}});

    ASSERT_EQ(run.start(options()), std::nullopt);
    ASSERT_TRUE(run.wait(40));
    EXPECT_EQ(run.reason().kind, StopReason::Kind::rejected_key);
    EXPECT_TRUE(run.reason().text().starts_with("キーが拒否されたため止まりました"));
    // The notice went out before the run reported its end.
    ASSERT_EQ(discord.requests().size(), 1u);
    const auto sent = nlohmann::json::parse(discord.requests()[0].body, nullptr, false);
    const std::string body = sent["embeds"][0]["description"];
    EXPECT_NE(body.find("キーが拒否されたため止まりました"), std::string::npos) << body;
}

TEST_F(RunOwner, a_stop_during_the_wait_between_retries_sends_no_more) {
    auto& f = family("Kestrel");
    f["retry_n"] = 3LL;
    f["retry_wait"] = 3.0;
    sim.control("/faults", {{"buy_errors", {213, 213, 213}}});
    begin();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return logged("1回目の注文が拒否されました"); }));
    run.stop();
    ASSERT_TRUE(run.wait(40));
    EXPECT_EQ(buys(), 1);
    ASSERT_EQ(rows_with("error").size(), 1u);
    EXPECT_EQ(rows_with("error")[0].note, "停止したため2回目を送りませんでした（1回目=code213）");
}

// A buy that outlives the end's wait for orders (a slow broker can take about 40 s): its
// worker is joined on the run's own thread before the end is reported, not by the next
// start on the caller's thread (a window frozen while it waits).
TEST_F(RunOwner, a_buy_that_outlives_the_wait_for_orders_is_in_before_the_end_is_reported) {
    family("Kestrel")["parallel_orders"] = 2LL;  // the buy goes on a worker of its own
    sim.control("/faults", {{"call_latency_ms", {{"buy", 2000}}}});
    RunOptions o = options();
    o.order_wait_sec = 0.1;
    ASSERT_EQ(run.start(o), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return run.view().feed_ready; }));
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return buys() == 1; }));
    run.stop();
    ASSERT_TRUE(run.wait(40));
    EXPECT_TRUE(has_row("filled"));
    // The ended run's figures stay readable.
    EXPECT_EQ(run.view().state, RunState::ended);
    EXPECT_EQ(run.view().live.size(), 1u);
    EXPECT_EQ(run.view().orders_today, 1);
}

// A family's limits hold from one run to the next: after its history was deleted (it keeps
// this week's rows, which the day's counters are rebuilt from), and when the store holds a limit
// the program cannot read.
TEST_F(RunOwner, a_days_loss_stays_counted_after_the_familys_history_is_deleted) {
    family("Kestrel")["day_max_loss"] = 1000LL;
    // An earlier run of today lost 1,000 yen; a trade of last week is history only.
    const double now = now_epoch();
    const fs::path records = home / "records2.csv";
    const std::string contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    const std::vector<std::pair<double, RecordRow>> earlier = {
        {now - 8 * 86400,
         {"Kestrel:EURJPY High 15sec", contract, "filled", "trade=1", 0.3, "2.0", "1000"}},
        {now - 8 * 86400 + 20,
         {"Kestrel:EURJPY", contract, "settled", "trade=1 負 損益-1000円", {}, "", ""}},
        {now - 5, {"Kestrel:EURJPY High 15sec", contract, "filled", "trade=2", 0.3, "2.0", "1000"}},
        {now - 4,
         {"Kestrel:EURJPY", contract, "settled", "trade=2 負 損益-1000円 受取0円", {}, "", ""}},
    };
    for (const auto& [at, row] : earlier) ASSERT_TRUE(rec("practice", row, records, at));

    // 履歴を消す, then a new start.
    auto [removed, backup] = local::history::drop_signal("Kestrel", records);
    EXPECT_EQ(removed, 2);
    ASSERT_EQ(run.start(options()), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return run.view().feed_ready; }));
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    EXPECT_EQ(rows_with("skip").front().note, "1日の負けの上限（1,000円）に達しました");
    EXPECT_EQ(buys(), 0);
    EXPECT_TRUE(logged("Kestrel 本日1回 勝ち0円 負け1,000円 連敗1"));
}

TEST_F(RunOwner, a_run_does_not_start_on_a_limit_it_cannot_read) {
    family("Kestrel")["day_max_loss"] = decision::Value{std::string("2,000x")};
    family("Orbit")["balance_floor"] = decision::Value{std::string("-1")};
    family("Off")["enabled"] = false;
    cfgs["Off"]["week_max_loss"] = decision::Value{std::string("x")};
    const auto refused = run.start(options());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused,
              "上限の設定が読めないので開始しません。直して保存してください … Kestrel の"
              "「1日の負けの上限」'2,000x'（数字で入れてください）／Orbit の「残高の下限」'-1'"
              "（0〜100000000 の範囲で入れてください）");
    EXPECT_EQ(run.state(), RunState::idle);
    EXPECT_TRUE(sim.requests().empty()) << "nothing was asked of the broker";
}

}  // namespace
}  // namespace belnox::bridge
