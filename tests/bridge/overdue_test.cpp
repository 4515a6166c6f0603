// Results that never arrive: one warning per trade once it is well past its due time, and
// lost orders that the trades stream never showed are let go after their holding time.
#include "bridge/bridge.hpp"
#include "common/log.hpp"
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

}  // namespace
}  // namespace belnox::bridge
