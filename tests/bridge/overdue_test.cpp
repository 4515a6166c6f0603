// Results that never arrive: one warning per trade once it is well past its due time, a
// trade a new link's snapshot did not show given up at its due time, and lost orders that the
// trades stream never showed let go after their holding time; a lost order's position that a
// new run's first snapshot shows is found also when this PC's clock is off.
#include "bridge/bridge.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace belnox::bridge {
namespace {

// A lost reply of one 1,000-yen EURJPY 15-second HIGH order of Kestrel.
UnknownFill kestrel_lost_reply(double sent, double until) {
    UnknownFill lost;
    lost.family = "Kestrel";
    lost.text = "Kestrel:EURJPY High 15sec";
    lost.contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    lost.payout = "1.9";
    lost.amount = 1000;
    lost.sent = sent;
    lost.until = until;
    return lost;
}

// A bridge of one family ("Kestrel") whose log lines are kept.
struct OnBridge {
    testing::TempDir home;
    testing::ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    std::vector<std::string> lines;
    ScopedLogSink sink{[this](const std::string& l) { lines.push_back(l); }};
    Bridge b{"practice", kestrel(), home / "spool"};

    static decision::Signals kestrel() {
        decision::Signals cfgs;
        cfgs.emplace("Kestrel", decision::new_signal("Kestrel"));
        cfgs["Kestrel"]["notify"] = false;
        return cfgs;
    }
    long count(const std::string& part) const {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    }
    std::string log() const { return join(lines, "\n"); }
};

Json trade_frame(const std::string& id, const char* status, const char* income, double start,
                 bool snapshot) {
    const Json trade = {{"amount", "1000"},
                        {"asset", "EURJPY"},
                        {"contract", "EURJPY|FD|15S|HIGHLOW|HIGH"},
                        {"contract_type", "HighLow"},
                        {"expiration_time", iso_utc(start + 15)},
                        {"income", income},
                        {"payout_multiplier", "1.9"},
                        {"start_time", iso_utc(start)},
                        {"status", status},
                        {"strike", "160.123"}};
    return {{"type", "update"},
            {"stream", "trades"},
            {"key", id},
            {"snapshot", snapshot},
            {"values", {{"trade", trade.dump()}}}};
}

TEST(overdue, a_missing_result_is_reported_once_and_a_lost_order_let_go_after_its_time) {
    OnBridge on;
    auto& b = on.b;
    auto count = [&](const std::string& part) { return on.count(part); };
    const double t = 1'800'000'000.0;
    b.ledger().register_trade(
        "71", Pending{"Kestrel", 1000, "1.9", t, false, "EURJPY|FD|15S|HIGHLOW|HIGH"});
    UnknownFill lost = kestrel_lost_reply(t - 20, t);
    b.ledger().add_unknown(lost);
    // The trades stream is up: a lost reply is let go only then. The trade shows open on it.
    (void)b.feed().on_frame({{"type", "snapshot_complete"}, {"stream", "trades"}});
    (void)b.feed().on_frame(trade_frame("71", "Opened", "0", t - 15, false));
    b.check_overdue(t + b.overdue_sec - 1);
    EXPECT_EQ(count("判定結果が届きません"), 0);
    b.check_overdue(t + b.overdue_sec + 1);
    b.check_overdue(t + b.overdue_sec + 30);
    EXPECT_EQ(count("★判定結果が届きません（予定より61秒過ぎました）: trade=71"), 1);
    EXPECT_EQ(count("約定は配信で確認できませんでした"), 1);
    ASSERT_EQ(b.ledger().live().size(), 1u);  // a late result still settles
    EXPECT_EQ(b.ledger().live()[0].first, "71");
    EXPECT_EQ(b.ledger().unknown_count(), 0u);
}

// An earlier run ended with a buy on the wire, and this PC's clock is 10 s fast. The new
// run's first trades snapshot shows that buy's position already closed, stamped by the
// broker's clock, before any live update has told this run how far the clocks differ: the
// position is kept aside until they have, then found to be the order's (filled and settled),
// not let go as never seen.
TEST(overdue, a_lost_orders_position_in_the_first_snapshot_waits_for_the_brokers_clock) {
    OnBridge on;
    auto& b = on.b;
    auto count = [&](const std::string& part) { return on.count(part); };
    const double t = now_epoch();
    const double ahead = -10;  // the broker's clock minus this PC's
    // Until the first snapshot, as a restart sets it.
    UnknownFill lost = kestrel_lost_reply(t - 3, 1e300);
    lost.restored = true;
    lost.latest_start = t + 60;
    lost.order = "o-1";
    b.ledger().add_unknown(lost);
    // Carried out 1 s after it was sent, closed since: both by the broker's clock.
    b.feed().on_frame(trade_frame("91", "Closed", "1900", t - 2 + ahead, true), t);
    b.feed().on_frame({{"type", "snapshot_complete"}, {"stream", "trades"}}, t);
    // Live updates: the broker's stamps are 10 s behind this PC's.
    for (double at = t; at < t + 1; at += 0.25)
        b.feed().on_frame({{"type", "update"},
                           {"stream", "contract_data"},
                           {"key", "EURJPY|FD|15S|HIGHLOW|HIGH"},
                           {"snapshot", false},
                           {"values", {{"timestamp", iso_utc(at + ahead)}}}},
                          at);
    b.check_overdue(t + 1);
    EXPECT_EQ(count("約定を配信で確認しました: Kestrel:EURJPY High 15sec"), 1) << on.log();
    EXPECT_EQ(count("判定 Kestrel"), 1) << on.log();
    EXPECT_EQ(count("約定は配信で確認できませんでした"), 0);
    EXPECT_EQ(b.ledger().unknown_count(), 0u);
    EXPECT_TRUE(b.ledger().live().empty());
}

// The link was down while this run's trade closed, and so many closed since that the new
// link's snapshot no longer repeats its close, all before its due time (the broker shows only
// its most recent closes): it shows neither open nor closed. It must show by its due time (a
// trade bought after the snapshot was made shows open on the stream); when it has not, it is
// recorded as without a result instead of waited for in vain. One that shows open is left to
// its close.
TEST(overdue, a_trade_the_snapshot_did_not_show_is_given_up_at_its_due_time) {
    OnBridge on;
    auto& b = on.b;
    auto count = [&](const std::string& part) { return on.count(part); };
    const double t = now_epoch();
    const char* contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    for (const char* id : {"81", "82"})
        (void)b.ledger().register_trade(id,
                                        Pending{"Kestrel", 1000, "1.9", t + 20, false, contract});
    b.feed().on_frame({{"type", "snapshot_complete"}, {"stream", "trades"}}, t);
    b.feed().on_frame(trade_frame("82", "Opened", "0", t - 1, false), t + 1);
    b.check_overdue(t + 19);
    EXPECT_EQ(b.ledger().live().size(), 2u);
    b.check_overdue(t + 21);
    EXPECT_EQ(count("★判定結果を取得できません（配信が切れている間に終わり、結果が届きませんでし"
                    "た）: trade=81"),
              1)
        << on.log();
    ASSERT_EQ(b.ledger().live().size(), 1u);
    EXPECT_EQ(b.ledger().live()[0].first, "82");
}

}  // namespace
}  // namespace belnox::bridge
