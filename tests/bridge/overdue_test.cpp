// Results that never arrive: one warning per trade once it is well past its due time, and
// lost orders that the trades stream never showed are let go after their holding time; a lost
// order's position that a new run's first snapshot shows is found also when this PC's clock
// is off.
#include "bridge/bridge.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace belnox::bridge {
namespace {

TEST(overdue, a_missing_result_is_reported_once_and_a_lost_order_let_go_after_its_time) {
    testing::TempDir home;
    testing::ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    std::vector<std::string> lines;
    ScopedLogSink sink([&](const std::string& l) { lines.push_back(l); });
    decision::Signals cfgs;
    cfgs.emplace("Kestrel", decision::new_signal("Kestrel"));
    cfgs["Kestrel"]["notify"] = false;
    Bridge b("practice", cfgs, home / "spool");
    const double t = 1'800'000'000.0;
    b.ledger().register_trade(
        "71", Pending{"Kestrel", 1000, "1.9", t, false, "EURJPY|FD|15S|HIGHLOW|HIGH"});
    UnknownFill lost;
    lost.family = "Kestrel";
    lost.text = "Kestrel:EURJPY High 15sec";
    lost.contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    lost.payout = "1.9";
    lost.amount = 1000;
    lost.sent = t - 20;
    lost.until = t;
    b.ledger().add_unknown(lost);
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    };
    // The trades stream is up: a lost reply is let go only then.
    (void)b.feed().on_frame({{"type", "snapshot_complete"}, {"stream", "trades"}});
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

// An earlier run ended with a buy on the wire, and this PC's clock is 10 s fast. The new
// run's first trades snapshot shows that buy's position already closed, stamped by the
// broker's clock, before any live update has told this run how far the clocks differ: the
// position is kept aside until they have, then found to be the order's (filled and settled),
// not let go as never seen.
TEST(overdue, a_lost_orders_position_in_the_first_snapshot_waits_for_the_brokers_clock) {
    testing::TempDir home;
    testing::ScopedEnv home_env{"BELNOX_HOME", home.path().string()};
    std::vector<std::string> lines;
    ScopedLogSink sink([&](const std::string& l) { lines.push_back(l); });
    decision::Signals cfgs;
    cfgs.emplace("Kestrel", decision::new_signal("Kestrel"));
    cfgs["Kestrel"]["notify"] = false;
    Bridge b("practice", cfgs, home / "spool");
    const double t = now_epoch();
    const double ahead = -10;  // the broker's clock minus this PC's
    UnknownFill lost;
    lost.family = "Kestrel";
    lost.text = "Kestrel:EURJPY High 15sec";
    lost.contract = "EURJPY|FD|15S|HIGHLOW|HIGH";
    lost.payout = "1.9";
    lost.amount = 1000;
    lost.sent = t - 3;
    lost.until = 1e300;  // until the first snapshot, as a restart sets it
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
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("約定を配信で確認しました: Kestrel:EURJPY High 15sec"), 1) << join(lines, "\n");
    EXPECT_EQ(count("判定 Kestrel"), 1) << join(lines, "\n");
    EXPECT_EQ(count("約定は配信で確認できませんでした"), 0);
    EXPECT_EQ(b.ledger().unknown_count(), 0u);
    EXPECT_TRUE(b.ledger().live().empty());
}

}  // namespace
}  // namespace belnox::bridge
