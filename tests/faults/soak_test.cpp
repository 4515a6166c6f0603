// Many signals over ten families with random simulator faults and random kills, then one
// long run, while a second copy of BELNOX (a program folder of its own) trades from the same
// spool folder, a spreadsheet now and then holds records2.csv, now and then buys are answered
// or carried out only after the request gave up, the balance endpoint stalls, and this PC's
// clock runs fast; signal files come in UTF-16 or under names used before, some signals as
// rows of a long MT4 alert dialog, and families hold one position at a time (fixed-time
// contracts among them) or trade under a loss limit whose history is deleted between runs:
// the same invariants as the crash test over both copies' record files, those at the
// broker's side, and memory that does not grow.
// CI runs a short version for every seed that ever found a fault; scripts/soak sets the size
// (BELNOX_SOAK_SIGNALS, BELNOX_SOAK_EVERY) and draws a new seed (BELNOX_CAMPAIGN_SEED).
#include "faults/campaign.hpp"
#include "support/run_belnox.hpp"
#include "support/sanitized.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace belnox::testing {
namespace {

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v ? std::atof(v) : fallback;
}

// Seeds that once found a fault, each run again by CI's short soak.
constexpr unsigned REGRESSION_SEEDS[] = {11, 3461858363u, 4199584870u, 90417};

class soak : public ::testing::TestWithParam<unsigned> {};

TEST_P(soak, ten_families_with_random_faults_and_kills_then_one_long_run) {
    if (!have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    // scripts/soak names one seed: that one alone.
    if (std::getenv("BELNOX_CAMPAIGN_SEED") && GetParam() != REGRESSION_SEEDS[0]) {
        GTEST_SKIP() << "one seed was asked for";
    }
    CampaignOptions o;
    o.families = 10;
    o.signals = static_cast<int>(env_number("BELNOX_SOAK_SIGNALS", 300));
    o.every = env_number("BELNOX_SOAK_EVERY", 0.05);
    o.faults = true;
    o.kill_share = 0.5;  // the second half in one run, to watch its memory
    o.life_min = 0.5;
    o.life_max = 4.0;
    o.second_copy = true;
    o.hold_every = 3.0;
    o.hold_for = 1.5;
    // Replies past a request's time limit (shortened to BELNOX_SOAK_REST_TIMEOUT seconds, 3
    // unless set: seconds, not minutes, per fault), and this PC's clock
    // BELNOX_SOAK_CLOCK_AHEAD seconds fast all along (10 unless set); 0 turns either off.
    o.rest_timeout_sec = env_number("BELNOX_SOAK_REST_TIMEOUT", 3) * SANITIZED_SLOWER;
    o.clock_ahead_sec = env_number("BELNOX_SOAK_CLOCK_AHEAD", 10);
    o.limits = true;
    // Every n-th signal, n prime to the ten families: each family meets each.
    o.reuse_every = 11;
    o.utf16_every = 7;
    o.alert_every = 9;
    o.balance_stall_ms = 25000;
    o.seed = static_cast<unsigned>(env_number("BELNOX_CAMPAIGN_SEED", GetParam()));
    const CampaignResult r = run_campaign(o);
    std::cout << "seed " << o.seed << ": " << r.report() << "\n";
    std::cout << "faults:";
    for (const auto& f : r.fault_names) std::cout << " " << f << ";";
    std::cout << "\nlast run memory (s, kB):";
    for (const auto& [t, kb] : r.rss) std::cout << " " << static_cast<int>(t) << ":" << kb;
    std::cout << "\n";
    EXPECT_TRUE(r.broken.empty()) << "seed " << o.seed << ": " << r.report();
    // Flat: what the long run holds at its end is what it held a third of the way in, give
    // or take the allocator's slack; a leak per signal over thousands of them shows. Not
    // under a sanitizer, which holds freed memory back on purpose (AddressSanitizer's leak
    // check covers leaks there).
    if (!SANITIZED) {
        EXPECT_LT(r.rss_growth(), 16 * 1024) << r.report();
    }
}

INSTANTIATE_TEST_SUITE_P(seeds, soak, ::testing::ValuesIn(REGRESSION_SEEDS));

}  // namespace
}  // namespace belnox::testing
