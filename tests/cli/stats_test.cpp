// belnox stats and belnox replay as a user runs them, on the fixture record file
// (tests/data/stats/records.csv, figures in tests/local/stats_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.hpp"
#include "support/run_belnox.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using belnox::testing::has;

// Each Home copies the fixture records into a fresh folder under records2.csv, the name the
// program reads. run sets BELNOX_HOME to that folder and merges stderr into the captured output.
struct Home {
    belnox::testing::TempDir dir;
    Home() {
        fs::copy_file(fs::path(std::getenv("BELNOX_TEST_DATA")) / "stats" / "records.csv",
                      dir / "records2.csv");
    }
    belnox::testing::CmdResult run(const std::string& args) const {
        return belnox::testing::run_belnox(args + " 2>&1",
                                           "BELNOX_HOME='" + dir.path().string() + "'");
    }
};

}  // namespace

// Every case must exit 0 and show each of its fragments. Grouping by month, and asking for JSON
// and CSV together, are bad usage and exit 2.
TEST(cli_stats, tables_csv_and_json) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    Home home;
    struct Case {
        const char* args;
        std::vector<const char*> shows;
    } cases[] = {
        {"stats --family Kestrel",
         {"■ Kestrel（練習・全期間）", "■ Kestrel（本番・全期間）",
          "取引 8  勝ち 3  負け 4  引き分け 1  勝率 42.9%（95%区間 15.8〜75.0%）  損益 -727円",
          "最大ドローダウン 3,727円  最長連敗 4", "23時"}},
        {"stats --env live --by weekday", {"■ 全シグナル（本番・全期間）", "取引 9", "水"}},
        {"stats --family Kestrel --env live --by pair --csv",
         {"環境,通貨ペア,取引,", "live,USDJPY,5,2,3,0,0.4000,"}},
        {"stats --family Kestrel --by side --json", {"\"by\": \"side\"", "\"key\": \"LOW\""}},
        {"stats --family Nobody", {"判定済みの取引がまだありません"}},
    };
    for (const auto& c : cases) {
        const auto r = home.run(c.args);
        EXPECT_EQ(r.rc, 0) << c.args << "\n" << r.out;
        for (const char* s : c.shows)
            EXPECT_TRUE(has(r.out, s)) << c.args << ": " << s << "\n" << r.out;
    }
    EXPECT_EQ(home.run("stats --by month").rc, 2);
    EXPECT_EQ(home.run("stats --json --csv").rc, 2);
}

// The record file is read before the replay, and at the end it must be byte for byte the same,
// with no settings store created.
TEST(cli_replay, side_by_side_and_never_writes) {
    if (!std::getenv("BELNOX_BIN")) GTEST_SKIP() << "BELNOX_BIN not set";
    Home home;
    const auto before = belnox::read_file(home.dir / "records2.csv");
    // The overrides limit open trades to 2, trading hours to 23:00 to 01:00 across midnight, and
    // the daily loss to 1000. The output must name the trades dropped and the loss limit being
    // reached.
    const auto r = home.run(
        "replay --family Kestrel --env live --set max_open=2 --set hours=23:00-01:00 "
        "--set day_max_loss=1000");
    EXPECT_EQ(r.rc, 0) << r.out;
    for (const char* s :
         {"既定の設定から再生します", "■ Kestrel の「もし…なら」（本番）", "外した取引 7件",
          "1日の負けの上限（1,000円）に達しました", "各取引の結果と払い出しは記録のままです"})
        EXPECT_TRUE(has(r.out, s)) << s << "\n" << r.out;
    // Without --env the JSON reports the practice environment; the amount override is checked
    // through a resized count of 8.
    const auto j = home.run("replay --family Kestrel --set max_open=2 --set amount=2000 --json");
    EXPECT_EQ(j.rc, 0) << j.out;
    EXPECT_TRUE(has(j.out, "\"resized\": 8")) << j.out;
    EXPECT_TRUE(has(j.out, "\"env\": \"practice\"")) << j.out;

    struct Bad {
        const char* args;
        const char* says;
    } bad[] = {
        {"replay --family Kestrel --set nonsense=1", "知らない設定です"},
        {"replay --family Kestrel --set stake_mode=pct", "--balance"},
        {"replay --set hours=09:00-10:00", "--family"},
    };
    // An unknown setting, a pct stake mode without --balance, and no --family are each bad usage:
    // exit 2 and a hint in the output.
    for (const auto& b : bad) {
        const auto out = home.run(b.args);
        EXPECT_EQ(out.rc, 2) << b.args << "\n" << out.out;
        EXPECT_TRUE(has(out.out, b.says)) << b.args << "\n" << out.out;
    }
    // Reading and replaying never write the record file, and no settings store appears.
    EXPECT_EQ(belnox::read_file(home.dir / "records2.csv"), before);
    EXPECT_FALSE(fs::exists(home.dir / "kavo_signals.json"));
}
