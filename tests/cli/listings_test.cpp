// The listing commands run as a user runs them: the real executable, a program folder of
// its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/run_belnox.hpp"
#include "support/temp_dir.hpp"

namespace {

// The command with its own program folder.
belnox::testing::CmdResult belnox_cmd(const std::string& home, const std::string& args) {
    return belnox::testing::run_belnox(args, "BELNOX_HOME='" + home + "'");
}

}  // namespace

TEST(cli_listings, market_news_terms) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home;
    struct Case {
        const char* args;
        const char* starts;
    } cases[] = {
        {"market", "■ HIGHLOW\n   15S  11銘柄  "},
        {"news", "■ "},
        {"terms", "■ theoption 利用規約（2026-10-21 取得）\n"},
    };
    for (const auto& c : cases) {
        const auto r = belnox_cmd(home.path().string(), c.args);
        EXPECT_EQ(r.rc, 0) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args << "\n" << r.out;
    }
    EXPECT_NE(belnox_cmd(home.path().string(), "market --nonsense").rc, 0);
}

TEST(cli_listings, market_rebuild_then_listing) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home;
    std::ofstream(home / "barscan_20261021.csv") << "契約\nCADJPY|FD|15S|HIGHLOW|HIGH\n";
    const auto rebuilt = belnox_cmd(home.path().string(), "market --rebuild");
    EXPECT_EQ(rebuilt.rc, 0) << rebuilt.out;
    EXPECT_EQ(rebuilt.out,
              "■ 1行 読み、1商品を " + (home / "belnox_market.json").string() + " に書きました\n");
    const auto listed = belnox_cmd(home.path().string(), "market");
    EXPECT_NE(listed.out.find("   15S  12銘柄  AUDJPY AUDUSD BTCJPY CADJPY"), std::string::npos)
        << listed.out;
}

// Every command ends with one set of exit codes: 0 done (help included), 1 refused or
// failed, 2 bad usage, whichever part of the command line was wrong.
TEST(cli_listings, exit_codes_are_the_same_for_every_command) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::TempDir home;
    struct Case {
        const char* args;
        int rc;
    } cases[] = {
        {"market --help", 0},        {"alerts --help", 0},     {"trades --help", 0},
        {"market --bogus", 2},       {"alerts --bogus", 2},    {"barrier --bogus", 2},
        {"rules --bogus x", 2},      {"trades --record x", 2}, {"bridge --poll 99", 2},
        {"update --check extra", 2}, {"no-such-command", 2},
    };
    for (const auto& c : cases) {
        const auto r = belnox_cmd(home.path().string(), c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args << "\n" << r.out;
    }
}
