// The bridge where things go sideways or take the longer road: a buy reply lost on the way,
// alert files of one second, TOUCH limit orders with the strike on offer, and the notices
// that reach a webhook service over TLS.
#include "e2e/bridge_run.hpp"

#include "common/files.hpp"
#include "intake/alert_intake.hpp"
#include "notify/notifier.hpp"
#include "support/https_sink.hpp"

namespace belnox::bridge {

TEST_F(BridgeRun, a_lost_buy_reply_is_found_on_the_trades_stream_and_settles) {
    family("Flint");
    sim.control("/outcomes", {{"outcomes", {"win"}}});
    start();
    sim.control("/faults", {{"drop_buy_replies", 1}});
    signal("Flint:USDJPY High 1min");

    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    EXPECT_NE(rows_with("error")[0].note.find("約定したか分かりません"), std::string::npos)
        << rows_with("error")[0].note;
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    const Row filled = rows_with("filled")[0];
    EXPECT_NE(filled.note.find("配信で約定を確認しました"), std::string::npos) << filled.note;
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }, 15));
    EXPECT_EQ(rows_with("settled")[0].trade_no, filled.trade_no);
    EXPECT_EQ(buys(), 1);  // never sent twice

    EXPECT_EQ(bridge->ledger().day("Flint").n, 1);
    EXPECT_GT(bridge->ledger().day("Flint").win, 0);
    EXPECT_EQ(bridge->ledger().unknown_count(), 0u);
}

// Replies that are not the broker's answer to a buy: the order may stand, so it is followed
// on the trades stream, never sent again, and its trade settles once.
TEST_F(BridgeRun, a_buy_answered_by_something_else_is_followed_like_a_lost_reply) {
    for (const char* reply : {"html_502", "html_504", "cut", "data_null", "data_empty"}) {
        SCOPED_TRACE(reply);
        family("Flint");
        start();
        sim.control("/faults", {{"buy_replies", {reply}}});
        const int before = buys();
        const auto settled_before = rows_with("settled").size();
        signal("Flint:USDJPY High 15sec");
        ASSERT_TRUE(wait_until([&] { return rows_with("settled").size() > settled_before; }));
        EXPECT_EQ(buys(), before + 1);
        const Row filled = rows_with("filled").back();
        EXPECT_NE(filled.note.find("配信で約定を確認しました"), std::string::npos) << filled.note;
        EXPECT_EQ(rows_with("settled").back().trade_no, filled.trade_no);
        stop();
        bridge.reset();
    }
}

TEST_F(BridgeRun, a_close_that_comes_before_the_late_buy_reply_settles_the_trade_once) {
    family("Flint");
    sim.control("/outcomes", {{"outcomes", {"loss"}}});
    start();
    sim.control("/faults", {{"buy_replies", {"late"}}});
    signal("Flint:USDJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }));
    EXPECT_TRUE(logged("返事より先に判定が届きました"));
    const Row filled = rows_with("filled")[0];
    EXPECT_EQ(rows_with("settled")[0].trade_no, filled.trade_no);
    EXPECT_EQ(rows_with("settled").size(), 1u);
    EXPECT_EQ(bridge->ledger().day("Flint").loss, 1000);
    EXPECT_TRUE(bridge->ledger().live().empty());
    EXPECT_EQ(buys(), 1);
}

TEST_F(BridgeRun, a_lost_reply_without_a_position_keeps_its_slot_and_claims_no_other_trade) {
    auto& f = family("Flint");
    f["max_open"] = 2LL;
    f["no_dup_sec"] = 0.0;
    f["retry_n"] = 0LL;
    start();
    // The broker refuses the order and the refusal is lost: no position opens.
    sim.control("/faults", {{"drop_buy_replies", 1}, {"buy_errors", {209}}});
    signal("Flint:USDJPY High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("error"); }));
    bridge->wait_orders();
    // The next order of the same contract and amount fills; its trade is its own, not the
    // lost one's.
    signal("Flint:USDJPY High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    bridge->wait_orders();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few more trade updates
    const auto filled = rows_with("filled");
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].note.find("配信で約定を確認しました"), std::string::npos) << filled[0].note;
    EXPECT_EQ(buys(), 2);
    EXPECT_EQ(bridge->ledger().unknown_count(), 1u);
    EXPECT_EQ(bridge->ledger().opens("Flint").size(), 2u);  // the lost order still holds its slot
}

// A fixed-time contract closes at its own clock time, mostly well before its duration counted
// from the purchase: its result is expected by then, the family's one slot is held until the
// result comes (not for 15 minutes, nor until a clock time read through the broker's clock),
// and comes back when the trade settles, so the next signal trades.
TEST_F(BridgeRun, a_fixed_time_contract_holds_its_slot_until_its_own_close) {
    family("Kestrel")["max_open"] = 1LL;
    start();
    signal("Kestrel:EURJPY High 15min");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    const double bought = now_epoch();
    const Row filled = rows_with("filled")[0];
    EXPECT_NE(filled.contract.find("EURJPY|FE|15M|HIGHLOW|HIGH|"), std::string::npos);
    const auto at = filled.note.find("close=");
    ASSERT_NE(at, std::string::npos) << filled.note;
    const auto closes =
        parse_iso_utc(filled.note.substr(at + 6, filled.note.find(' ', at) - at - 6));
    ASSERT_TRUE(closes) << filled.note;
    // The simulator's quarter hours pass thirty times as fast: this one is under a minute away.
    EXPECT_LT(*closes, bought + 60);
    // Its slot is held past that close, until the result comes.
    const auto slots = bridge->ledger().opens("Kestrel");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_GT(slots[0], *closes + 3600);
    const auto live = bridge->ledger().live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NEAR(live[0].second.due, *closes + 5, 0.5);

    ASSERT_TRUE(wait_until([&] { return has_row("settled"); }, 90));
    EXPECT_TRUE(bridge->ledger().opens("Kestrel").empty());
    EXPECT_TRUE(bridge->ledger().live().empty());
    signal("Kestrel:EURJPY Low 15min");
    ASSERT_TRUE(
        wait_until([&] { return rows_with("filled").size() + rows_with("skip").size() > 1; }));
    EXPECT_EQ(rows_with("filled").size(), 2u) << (has_row("skip") ? rows_with("skip")[0].note : "");
    EXPECT_EQ(buys(), 2);
}

TEST_F(BridgeRun, two_alerts_of_one_second_are_both_traded) {
    family("Kestrel")["max_open"] = 2LL;
    start();
    const double t = std::floor(now_epoch());
    const auto first = intake::spool_alert(spool, "Kestrel:EURJPY High 15sec", "test", t);
    ASSERT_TRUE(first.path) << first.why;
    // The bridge has taken the first file away before the second alert of that second.
    ASSERT_TRUE(wait_until([&] { return fs::exists(spool / "done" / first.path->filename()); }));
    const auto second = intake::spool_alert(spool, "Kestrel:USDJPY Low 15sec", "test", t);
    ASSERT_TRUE(second.path) << second.why;
    EXPECT_NE(first.path->filename(), second.path->filename());
    ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == 2; }));
    EXPECT_EQ(buys(), 2);
}

TEST_F(BridgeRun, a_touch_limit_order_carries_the_strike_on_offer) {
    auto& f = family("Summit");
    f["product"] = std::string("TOUCH");
    f["order_type"] = std::string("limit");
    f["touch_c"] = 10.0;
    start();
    // Yen TOUCH contracts are subscribed at the start; wait for the strike to be known.
    const std::string contract = "USDJPY|FD|30S|TOUCH|HIGH";
    ASSERT_TRUE(wait_until([&] { return bridge->feed().strikes().props(contract).has_value(); }));
    signal("Summit:USDJPY High 30sec sig=2.0");
    ASSERT_TRUE(wait_until([&] { return has_row("filled") || has_row("skip"); }));
    ASSERT_TRUE(has_row("filled")) << rows().front().note;
    EXPECT_EQ(rows_with("filled")[0].contract, contract);
    bool sent_with_strike = false;
    for (const auto& r : sim.requests()) {
        if (r.value("kind", "") != "rest" || r.value("path", "") != "/v1/trading/buy") continue;
        const auto& body = r["body"];
        sent_with_strike = body.is_object() && body.value("order_type", "") == "limit" &&
                           body["order_properties"].contains("strike");
    }
    EXPECT_TRUE(sent_with_strike);
}

TEST_F(BridgeRun, a_limit_order_without_a_known_strike_skips_or_falls_back_as_set) {
    for (const char* fallback : {"skip", "market"}) {
        auto& f = family(std::string("Lim") + fallback);
        f["order_type"] = std::string("limit");
        f["limit_fallback"] = std::string(fallback);
    }
    start();
    // EURUSD is not subscribed before its first signal: no strike is known yet.
    signal("Limskip:EURUSD High 1min");
    signal("Limmarket:EURUSD Low 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("skip") && has_row("filled"); }));
    EXPECT_EQ(rows_with("skip")[0].note,
              "指値ですが EURUSD|FD|1M|HIGHLOW|HIGH の条件がまだ分かりません（購読を始めました）");
    ASSERT_TRUE(has_row("limit_to_market"));
    EXPECT_EQ(rows_with("limit_to_market")[0].contract, "EURUSD|FD|1M|HIGHLOW|LOW");
    EXPECT_EQ(rows_with("filled")[0].contract, "EURUSD|FD|1M|HIGHLOW|LOW");
    EXPECT_EQ(buys(), 1);
}

TEST_F(BridgeRun, the_slippage_gate_measures_against_the_strike_at_signal_time) {
    auto& f = family("Slip");
    f["slip_on"] = true;
    f["slip_adverse_pips"] = 50.0;
    f["no_dup_sec"] = 0.0;
    f["max_open"] = 2LL;
    start();
    // Not subscribed yet: nothing to compare with, and the family wants a reference.
    signal("Slip:EURUSD High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    EXPECT_TRUE(rows_with("skip")[0].note.starts_with("スリッページを測れません（"))
        << rows_with("skip")[0].note;
    // Once the strikes stream, a signal of now is measured and, within the tolerance, sent.
    const std::string contract = "EURUSD|FD|1M|HIGHLOW|HIGH";
    ASSERT_TRUE(wait_until([&] { return bridge->feed().strikes().get(contract).has_value(); }));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(1100));  // history covers the signal second
    signal("Slip:EURUSD High 1min");
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    EXPECT_NE(rows_with("filled")[0].note.find("pips"), std::string::npos)
        << rows_with("filled")[0].note;
}

TEST_F(BridgeRun, fill_and_result_notices_reach_discord_without_the_address_in_the_log) {
    testing::HttpsSink discord(204);
    discord_to(discord);
    const std::string hook = "https://discord.com/api/webhooks/123456/secret-token-abcdef";
    auto& f = family("Kestrel");
    f["notify"] = true;
    f["notify_toast"] = false;
    f["notify_discord"] = hook;
    f["notify_events"] = std::string("エントリー,判定");
    sim.control("/outcomes", {{"outcomes", {"loss"}}});
    start();
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return discord.requests().size() >= 2; }, 15));

    const auto got = discord.requests();
    EXPECT_EQ(got[0].target, "/api/webhooks/123456/secret-token-abcdef");
    const auto fill = nlohmann::json::parse(got[0].body, nullptr, false);
    const auto result = nlohmann::json::parse(got[1].body, nullptr, false);
    ASSERT_TRUE(fill.is_object() && result.is_object()) << got[0].body << got[1].body;
    EXPECT_EQ(fill["embeds"][0]["title"], "Kestrel エントリー");
    EXPECT_NE(fill["embeds"][0]["description"].get<std::string>().find("EURJPY High 15sec"),
              std::string::npos);
    const std::string body = result["embeds"][0]["description"];
    EXPECT_TRUE(body.starts_with("負 -1000円")) << body;
    EXPECT_EQ(result["embeds"][0].value("color", 0), notify::COLOR_LOSS) << "a loss is painted red";
    std::lock_guard g(log_mu);
    for (const auto& l : lines) EXPECT_EQ(l.find("secret-token-abcdef"), std::string::npos) << l;
}

}  // namespace belnox::bridge
