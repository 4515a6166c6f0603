// Buys the broker carries out while their request has already given up, and a PC clock
// ahead of the broker's, against the simulator: the position behind each lost reply is
// still found on the trades stream and recorded, so every signal keeps one outcome, every
// position its "filled" row and every fill one result (faults/accounts.hpp).
#include "e2e/bridge_run.hpp"
#include "faults/accounts.hpp"

#include "common/text.hpp"
#include "support/sanitized.hpp"

namespace belnox::bridge {

class LateReplies : public BridgeRun {
protected:
    std::vector<std::string> texts;
    fs::path records = home / "records2.csv";

    void send(const std::string& text) {
        texts.push_back(text);
        signal(text);
    }
    int rows_of(const std::string& text, const std::string& result) {
        const auto t = testing::tally(records);
        auto it = t.by_text.find(text);
        if (it == t.by_text.end()) return 0;
        auto r = it->second.find(result);
        return r == it->second.end() ? 0 : r->second;
    }
    // The lost reply's row, then the fill found on the stream and its result.
    bool found(const std::string& text) {
        if (rows_of(text, "error") != 1 || rows_of(text, "filled") != 1) return false;
        const auto t = testing::tally(records);
        for (const auto& [trade, n] : t.filled)
            if (!t.results.count(trade)) return false;
        return true;
    }
    void expect_accounted() {
        auto broken = testing::unaccounted(records, spool, texts, sim.requests());
        EXPECT_TRUE(broken.empty()) << join(broken, "\n");
    }
};

// The broker takes longer than the request's time limit. Whether it carries the buy out at
// once and answers late, or carries it out only after the order gave up (20.5 s after the
// request, past the holding time and 5 s), the order's position is looked for from when it
// gave up.
TEST_F(LateReplies, a_buy_carried_out_after_its_request_gave_up_is_found_and_recorded_once) {
    const double limit = 3 * testing::SANITIZED_SLOWER;
    ScopedEnv timeout{"BELNOX_REST_TIMEOUT_SEC", decimal_text(limit)};
    family("Kestrel")["max_open"] = 5LL;
    start();

    // Carried out at once, its position on the stream while the request still waits.
    sim.control("/faults", {{"buy_replies", {"slow"}},
                            {"slow_reply_ms", static_cast<int>((limit + 1.5) * 1000)}});
    send("Kestrel:EURJPY High 15sec n=1");
    ASSERT_TRUE(wait_until([&] { return found(texts[0]); }));

    // Carried out only after the order gave up.
    sim.control("/faults", {{"reset", true}});
    sim.control("/faults", {{"call_latency_ms", {{"buy", 20500}}}});
    send("Kestrel:EURJPY High 15sec n=2");
    ASSERT_TRUE(wait_until([&] { return found(texts[1]); }, 45 * testing::SANITIZED_SLOWER));

    expect_accounted();
    EXPECT_EQ(buys(), 2);
    EXPECT_EQ(rows_with("filled").size(), 2u);
    EXPECT_EQ(rows_with("settled").size(), 2u);
    EXPECT_TRUE(logged("約定を配信で確認しました: Kestrel:EURJPY High 15sec n=2"));
}

// This PC's clock runs 10 s ahead of the broker's: the position of a lost reply starts, by
// the broker's clock, well before this PC says the request went out. Compared in one clock
// it is the order's, and the difference is said in the log.
TEST_F(LateReplies, with_this_pcs_clock_ahead_a_lost_replys_position_is_still_its_own) {
    ASSERT_FALSE(sim.control("/faults", {{"clock_offset_ms", -10000}}).is_discarded());
    family("Kestrel")["max_open"] = 5LL;
    start();
    send("Kestrel:EURJPY High 15sec n=1");  // answered as usual
    ASSERT_TRUE(wait_until([&] {
        return rows_of(texts[0], "filled") == 1 && testing::tally(records).results.size() == 1;
    }));
    sim.control("/faults", {{"drop_buy_replies", 1}});
    send("Kestrel:EURJPY High 15sec n=2");
    ASSERT_TRUE(wait_until([&] { return found(texts[1]); }));
    expect_accounted();
    EXPECT_EQ(buys(), 2);
    EXPECT_TRUE(wait_until([&] { return logged("★このPCの時計が証券会社の時計より10."); }));
    EXPECT_TRUE(logged("秒進んでいます"));
}

// This PC's clock runs 30 s behind the broker's: a position's time to expiry is the broker's
// expiry less the broker's now, so an early sell keeps the seconds before expiry the family
// asks for, and one that may sell still does. Five-minute trades last ten seconds here.
TEST_F(LateReplies, with_this_pcs_clock_behind_an_early_sell_keeps_its_seconds_before_expiry) {
    ASSERT_FALSE(sim.control("/faults", {{"clock_offset_ms", 30000}}).is_discarded());
    for (const auto& [name, keep] : {std::pair{"Kestrel", 20.0}, std::pair{"Marsh", 2.0}}) {
        auto& f = family(name);
        f["close_early"] = true;
        f["close_min_sec"] = keep;
        f["close_win_pct"] = 1.0;
        f["close_loss_pct"] = 1.0;
    }
    start();
    send("Kestrel:EURJPY High 5min n=1");  // never 20 s before its expiry
    send("Marsh:USDJPY High 5min n=2");
    ASSERT_TRUE(wait_until([&] { return testing::tally(records).results.size() == 2; }));
    expect_accounted();
    EXPECT_EQ(rows_of(texts[0], "filled"), 1);
    int sells = 0;
    for (const auto& r : sim.requests())
        if (r.value("path", "") == "/v1/trading/sell") ++sells;
    EXPECT_EQ(sells, 1);
    ASSERT_EQ(rows_with("sold").size(), 1u);
    EXPECT_EQ(rows_with("sold")[0].family, "Marsh");
    EXPECT_EQ(rows_with("settled").size(), 1u);
}

}  // namespace belnox::bridge
