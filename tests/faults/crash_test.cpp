// belnox bridge killed with SIGKILL at random moments while orders are in flight, and
// started again each time: nothing lost, nothing doubled (faults/campaign.hpp says what
// must hold).
#include "faults/campaign.hpp"
#include "support/run_belnox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace belnox::testing {
namespace {

// A seed of its own on every run, printed, so that a failure can be run again with
// BELNOX_CAMPAIGN_SEED.
unsigned campaign_seed() {
    if (const char* s = std::getenv("BELNOX_CAMPAIGN_SEED"))
        return static_cast<unsigned>(std::atol(s));
    return std::random_device{}();
}

TEST(crash, killed_at_random_moments_with_orders_in_flight_nothing_is_lost_or_doubled) {
    if (!have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    CampaignOptions o;
    o.families = 3;
    o.signals = 60;
    o.every = 0.12;
    o.buy_latency_ms = 250;  // every buy spends a quarter second on the wire
    o.seed = campaign_seed();
    const CampaignResult r = run_campaign(o);
    std::cout << "seed " << o.seed << ": " << r.report() << "\n";
    EXPECT_TRUE(r.broken.empty()) << "seed " << o.seed << ": " << r.report();
    EXPECT_GE(r.kills, 3);
    EXPECT_GT(r.filled, 0u);
}

// While the broker's balance endpoint answers only after 25 s (past the request's own time
// limit), signal files are taken up as ever: no broker call but the order itself may hold
// up the spool folder (the campaign's wait check), and none is skipped as too old.
TEST(crash, a_stalled_balance_endpoint_holds_up_no_signal) {
    if (!have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    CampaignOptions o;
    o.families = 2;
    o.signals = 150;
    o.every = 0.2;  // 30 s: through the first balance read and its retry, and the next read
    o.kills = false;
    o.balance_latency_ms = 25000;
    o.seed = campaign_seed();
    const CampaignResult r = run_campaign(o);
    std::cout << "seed " << o.seed << ": " << r.report() << "\n";
    EXPECT_TRUE(r.broken.empty()) << "seed " << o.seed << ": " << r.report();
    EXPECT_EQ(r.skips, 0u) << r.report();
}

}  // namespace
}  // namespace belnox::testing
