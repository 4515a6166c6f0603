/*
 * Exercises the market table: the built-in products, durations and sorted asset lists, the
 * override JSON merged over them, the rebuild that regenerates that override from recorder CSV
 * files in a folder, and the text listing. Product and duration lookups ignore case. An empty,
 * "auto" or unknown duration falls back to every asset of the product. Readers take snapshots
 * through table() while rebuild runs. Tests that rebuild the program folder must rebuild it again
 * clean, so later tests in the same process see the built-in lists.
 */
#include "decision/market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace belnox::decision;
using belnox::testing::TempDir;
namespace market = belnox::decision::market;

namespace {

// Linear membership test; the order of v does not matter.
bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

void write(const fs::path& file, const std::string& bytes) {
    // Binary mode keeps \r\n and the bom prefix byte for byte; the temporary stream flushes and
    // closes the file at the end of the statement.
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

TEST(market, products_and_their_durations) {
    // The products come back in exactly this order.
    EXPECT_EQ(market::products(), (std::vector<std::string>{"HIGHLOW", "SPREAD", "TOUCH"}));
    struct Case {
        const char* product;
        std::vector<std::string> durations;
    } cases[] = {
        {"HIGHLOW", {"15S", "30S", "1M", "3M", "5M", "15M", "1H", "22H", "23H"}},
        {"highlow", {"15S", "30S", "1M", "3M", "5M", "15M", "1H", "22H", "23H"}},
        {"SPREAD", {"30S", "1M", "3M", "5M", "15M", "1H", "22H", "23H"}},
        {"TOUCH", {"30S", "1M", "3M", "5M"}},
        {"NOPE", {}},
    };
    // Lookup ignores case ("highlow" matches), and an unknown product yields an empty list rather
    // than an error.
    for (const auto& c : cases) EXPECT_EQ(market::durations(c.product), c.durations) << c.product;
}

TEST(market, assets_per_product_and_duration) {
    struct Case {
        const char* product;
        const char* duration;
        std::size_t count;
        std::vector<std::string> in, out;
    } cases[] = {
        {"HIGHLOW", "15S", 11, {"BTCJPY", "USDJPY"}, {"CADJPY", "XAUUSD"}},
        {"HIGHLOW", "1H", 16, {"CADJPY"}, {"BTCJPY", "XAUUSD"}},
        {"HIGHLOW", "22H", 4, {"BTCJPY", "ETHJPY", "ETHUSD", "XBTUSD"}, {"USDJPY"}},
        {"HIGHLOW", "23H", 17, {"XAUUSD", "CADJPY"}, {"BTCJPY"}},
        {"SPREAD", "15M", 16, {"EURGBP"}, {"XAUUSD"}},
        {"TOUCH", "30s", 11, {"ETHUSD"}, {"CADJPY"}},
        // No duration yet, "auto", or one the product lacks: every asset of the product.
        {"HIGHLOW", "", 21, {"XAUUSD", "BTCJPY", "CADJPY"}, {}},
        {"HIGHLOW", "auto", 21, {"XAUUSD"}, {}},
        {"TOUCH", "15S", 11, {"USDJPY"}, {"XAUUSD"}},
        {"NOPE", "15S", 0, {}, {}},
    };
    // Each case checks the count, that the list is sorted whichever branch produced it, and that
    // the named assets are present or absent.
    for (const auto& c : cases) {
        const auto a = market::assets(c.product, c.duration);
        EXPECT_EQ(a.size(), c.count) << c.product << " " << c.duration;
        EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
        for (const auto& x : c.in) EXPECT_TRUE(has(a, x)) << c.product << c.duration << x;
        for (const auto& x : c.out) EXPECT_FALSE(has(a, x)) << c.product << c.duration << x;
    }
    // XAUUSD is offered under 23H only.
    for (const auto& p : market::products())
        for (const auto& d : market::durations(p))
            if (d != "23H") {
                // Applies the rule to every product and duration pair, including lists no case
                // above names.
                EXPECT_FALSE(has(market::assets(p, d), "XAUUSD")) << p << d;
            }
}

TEST(market, expiration_kinds) {
    struct Case {
        const char* duration;
        const char* kind;
    } cases[] = {{"15S", "FD"}, {"5M", "FD"},  {"5m", "FD"}, {"15M", "FE"},
                 {"1H", "FE"},  {"23H", "FE"}, {"7S", ""},   {"", ""}};
    // 15S up to 5M give FD, and 15M and longer give FE; case is ignored, and an unknown or empty
    // duration gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(market::exp_kind(c.duration), c.kind) << c.duration;
    EXPECT_TRUE(market::is_fixed_time("1H"));
    EXPECT_FALSE(market::is_fixed_time("1M"));
    for (const auto& p : market::products())
        for (const auto& d : market::durations(p)) EXPECT_NE(market::exp_kind(d), "") << p << d;
}

TEST(market, default_hours_leave_out_the_closed_hours) {
    const auto h = market::default_hours();
    // 24 hours minus the three closed hours leaves 21.
    EXPECT_EQ(h.size(), 21u);
    for (int closed : {5, 6, 7}) EXPECT_EQ(std::count(h.begin(), h.end(), closed), 0);
    for (int open : {0, 4, 8, 23}) EXPECT_EQ(std::count(h.begin(), h.end(), open), 1);
    // The same hours folded into ranges: 0 to 4 and 8 to 23.
    EXPECT_EQ(market::default_hours_spec(), "00:00-04:59,08:00-23:59");
}

TEST(market, fresh_signal_only_sets_hours) {
    // The maker sets every field; fresh_signal must replace only hours and leave the rest as made,
    // including the non-empty pairs.
    auto maker = [](const std::string& name) {
        Record r;
        r["name"] = Value{name};
        r["amount"] = Value{1000LL};
        r["hours"] = Value{std::string()};
        r["pairs"] = Value{std::string("USDJPY")};
        return r;
    };
    const Record r = market::fresh_signal("Heron", maker);
    Record want = maker("Heron");
    want["hours"] = Value{std::string("00:00-04:59,08:00-23:59")};
    EXPECT_EQ(r, want);
}

TEST(market, override_file_only_adds) {
    TempDir dir;
    const fs::path file = dir.path() / "belnox_market.json";
    // Lower-case keys, a duplicate, an empty name, a new product and a new duration.
    write(dir / "belnox_market.json", R"({"ver": 1, "rows": 3, "table": {
        "highlow": {"15s": ["CADJPY", "USDJPY", ""], "2M": ["USDJPY"]},
        "NEWPROD": {"1M": ["EURJPY"]}}})");
    // Keys are upper-cased, the empty name is dropped and USDJPY is not repeated, so 15S grows
    // from 11 to 12 by CADJPY alone; the new duration and product are added whole.
    const auto t = market::merged(file);
    const auto& s15 = t.at("HIGHLOW").at("15S");
    EXPECT_EQ(s15.size(), 12u);
    EXPECT_TRUE(has(s15, "CADJPY"));
    EXPECT_TRUE(std::is_sorted(s15.begin(), s15.end()));
    EXPECT_EQ(std::count(s15.begin(), s15.end(), "USDJPY"), 1);
    EXPECT_EQ(t.at("HIGHLOW").at("2M"), std::vector<std::string>{"USDJPY"});
    EXPECT_EQ(t.at("NEWPROD").at("1M"), std::vector<std::string>{"EURJPY"});
    EXPECT_EQ(t.at("HIGHLOW").at("22H").size(), 4u);  // untouched lists stay

    // Each malformed shape (bad syntax, a non-object root, a string where a list belongs, a
    // non-string entry) makes merged ignore the whole file, not only the bad part.
    for (const char* broken : {"{not json", "[]", R"({"table": {"HIGHLOW": {"15S": "USDJPY"}}})",
                               R"({"table": {"HIGHLOW": {"15S": ["CADJPY", 5]}}})"}) {
        write(dir / "belnox_market.json", broken);
        EXPECT_EQ(market::merged(file), market::BUILTIN()) << broken;
    }
    // A missing file also yields the built-in table.
    EXPECT_EQ(market::merged(dir.path() / "missing.json"), market::BUILTIN());
}

TEST(market, rebuild_writes_the_override_from_recorder_files) {
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    // Four data rows under a header, with bom and CRLF endings. The asset comes from the
    // contract's first field, not the last column: AUDJPY is written although that column holds
    // other bytes. The 15M and broken rows are counted but add nothing to the written table.
    write(dir / "barscan_20261021.csv",
          bom +
              "時刻JST,契約,銘柄\r\n"
              "10:00:00,CADJPY|FD|15S|HIGHLOW|HIGH,CADJPY\r\n"
              "10:00:01,USDJPY|FE|15M|HIGHLOW|LOW|2026_10_21_10_15_00,USDJPY\r\n"
              "10:00:02,AUDJPY|FD|30S|TOUCH|HIGH,A\xFFUD\r\n"
              "10:00:03,broken,\r\n");
    write(dir / "payscan_1.csv", "契約,払い出し\nEURJPY|FD|1M|SPREAD|LOW,1.85\n");
    write(dir / "payscan_0.csv", "other\nx\n");  // no contract column: rows still counted
    // A directory with a recorder-like name cannot be read; it yields the one warning line and
    // does not stop the rebuild.
    fs::create_directory(dir.path() / "barscan_dir.csv");
    // An existing override that the rebuild must replace.
    write(dir / "belnox_market.json", R"({"ver":1,"rows":1,"table":{"OLD":{"1M":["USDJPY"]}}})");

    const auto r = market::rebuild(dir.path());
    ASSERT_TRUE(r.ok);
    // Header rows are not counted: 4 barscan rows plus 1 plus 1 gives 6.
    EXPECT_EQ(r.rows, 6);
    EXPECT_EQ(r.products, 3);
    ASSERT_EQ(r.lines.size(), 2u);
    // rfind at position 0 is a prefix test.
    EXPECT_EQ(r.lines[0].rfind("  ★読めません barscan_dir.csv … ", 0), 0u) << r.lines[0];
    EXPECT_EQ(r.lines[1], "■ 6行 読み、3商品を " + (dir.path() / "belnox_market.json").string() +
                              " に書きました");

    const auto doc = belnox::read_json(dir.path() / "belnox_market.json");
    ASSERT_TRUE(doc);
    const belnox::ordered_json want = {{"ver", 1},
                                       {"rows", 6},
                                       {"table",
                                        {{"HIGHLOW", {{"15S", {"CADJPY"}}}},
                                         {"SPREAD", {{"1M", {"EURJPY"}}}},
                                         {"TOUCH", {{"30S", {"AUDJPY"}}}}}}};
    EXPECT_EQ(*doc, want);  // the old file's OLD product is gone: replaced, not merged
    const auto text = belnox::read_file(dir.path() / "belnox_market.json");
    // Checks the on-disk formatting, not only the parsed content.
    EXPECT_NE(text->find("\n \"ver\": 1"), std::string::npos);  // one-space indent
    // The written file is readable through merged, so a rebuild and a later merge agree on the
    // format.
    EXPECT_TRUE(has(market::merged(r.file).at("HIGHLOW").at("15S"), "CADJPY"));
}

TEST(market, rebuild_reports_a_file_it_cannot_write) {
    TempDir dir;
    // With no recorder files, only the write can fail here.
    fs::create_directory(dir.path() / "belnox_market.json");  // a folder where the file goes
    const auto r = market::rebuild(dir.path());
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.lines.size(), 1u);
    // The failure is reported as the only line, starting with the warning mark.
    EXPECT_EQ(r.lines[0].rfind("★", 0), 0u);
}

TEST(market, readers_keep_their_snapshot_while_rebuild_runs) {
    TempDir dir;
    write(dir / "barscan_1.csv", "契約\nUSDJPY|FD|15S|HIGHLOW|HIGH\n");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                // Each reader holds its own snapshot, so at() must find the key even while the 50
                // rebuilds below run.
                auto t = market::table();
                // Rebuilding a folder other than the program folder leaves the cached 15S list at
                // its 11 built-in assets, so matching reads keep adding up.
                if (t->at("HIGHLOW").at("15S").size() == 11) ++reads;
                (void)market::assets("HIGHLOW", "");
            }
        });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(market::rebuild(dir.path()).ok);
    stop = true;
    for (auto& t : readers) t.join();
    // At least one read must have seen the expected list.
    EXPECT_GT(reads.load(), 0);
}

TEST(market, listing) {
    const std::string text = market::listing();
    // Each product gets a header line, then one line per duration: the duration padded to a fixed
    // width, the count and the sorted assets.
    EXPECT_EQ(text.rfind("■ HIGHLOW\n   15S  11銘柄  AUDJPY AUDUSD BTCJPY ETHJPY ETHUSD EURJPY "
                         "EURUSD GBPJPY NZDJPY USDJPY XBTUSD\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n   1H   16銘柄  AUDJPY"), std::string::npos);
    EXPECT_NE(text.find("\n■ TOUCH\n   30S  11銘柄  "), std::string::npos);
    // The listing ends with the closed-hours section.
    EXPECT_NE(text.find("\n■ 取引できない時間帯（日本時間） … 5・6・7時\n  2026-10-21 の実測で、"),
              std::string::npos);
}

TEST(market, rebuild_in_the_program_folder_refreshes_the_table) {
    TempDir home;
    {
        // BELNOX_HOME makes home the program folder that rebuild() with no argument uses, for this
        // block only.
        belnox::testing::ScopedEnv env("BELNOX_HOME", home.path().string());
        write(home / "barscan_1.csv", "契約\nCADJPY|FD|15S|HIGHLOW|HIGH\n");
        // Before the rebuild, the cache still holds the built-in table.
        EXPECT_FALSE(has(market::assets("HIGHLOW", "15S"), "CADJPY"));  // cached built-in
        ASSERT_TRUE(market::rebuild().ok);
        EXPECT_TRUE(fs::exists(home / "belnox_market.json"));
        EXPECT_TRUE(has(market::assets("HIGHLOW", "15S"), "CADJPY"));
        // Leave no trace of this folder in the cache for the other tests.
        fs::remove(home / "barscan_1.csv");
        ASSERT_TRUE(market::rebuild().ok);
    }
    // The cache keeps the last rebuild after the environment is restored.
    EXPECT_FALSE(has(market::assets("HIGHLOW", "15S"), "CADJPY"));
}

TEST(market, fresh_signal_from_the_settings_defaults) {
    for (const char* name : {"Heron", "Summit"}) {
        // The one-argument form starts from new_signal's settings defaults.
        const Record r = market::fresh_signal(name);
        Record want = new_signal(name);
        EXPECT_EQ(get_text(r, "hours"), "00:00-04:59,08:00-23:59") << name;
        EXPECT_EQ(get_int(r, "amount"), get_int(want, "amount")) << name;
        want["hours"] = Value{std::string("00:00-04:59,08:00-23:59")};
        // Apart from hours, the record equals new_signal's, field for field.
        EXPECT_EQ(r, want) << name;  // premise values of a built-in family stay
    }
}
