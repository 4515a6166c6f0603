// Figures of the fixture tests/data/stats/records.csv, worked out by hand. Kestrel's live
// trades, in entry order (stake 1000 each, payout 2.0 but T6's 1.9):
//   T1 Mon 08:00:00 USDJPY HIGH  +1000
//   T2 Mon 09:00:00 EURJPY LOW   -1000
//   T3 Mon 09:00:10 EURJPY HIGH      0  refund (tie)
//   T4 Mon 09:01:00 USDJPY HIGH  -1000
//   T5 Mon 23:59:50 USDJPY LOW   -1000  settled Tue 00:00:10
//   T6 Tue 00:00:30 USDJPY HIGH 1M -727  sold early (273 received)
//   T7 Tue 10:00:00 EURJPY HIGH  +1000  settled 10:30:00 by the next run after a restart
//   T8 Tue 10:00:20 USDJPY HIGH  +1000
// and two practice trades (+1000, -1000), a skip, a paper row, an open trade and a Flint win.
#include "local/stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace belnox::local::stats {
namespace fs = std::filesystem;
namespace {

fs::path fixture() { return fs::path(std::getenv("BELNOX_TEST_DATA")) / "stats" / "records.csv"; }

std::vector<Trade> kestrel() {
    return settled(history::trades(history::rows(fixture(), std::string("Kestrel"))));
}

const Report& live(const std::vector<Report>& reports) {
    for (const auto& r : reports)
        if (r.env == "live") return r;
    throw std::runtime_error("no live report");
}

}  // namespace

TEST(stats, settled_trades_joined_in_entry_order) {
    const auto trades = kestrel();
    ASSERT_EQ(trades.size(), 10u);  // 8 live, 2 practice; skip, paper and open rows are none
    std::vector<std::string> live_numbers;
    for (const auto& t : trades)
        if (t.env == "live") live_numbers.push_back(t.trade_no.substr(8));
    EXPECT_EQ(live_numbers, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    auto find = [&](const char* no) {
        for (const auto& t : trades)
            if (t.trade_no == no) return t;
        return Trade{};
    };
    const Trade sold = find("301000006");
    EXPECT_EQ(sold.time, "2026-10-20T00:00:30");
    // A sold trade settles with its sold row.
    EXPECT_EQ(sold.settled, "2026-10-20T00:01:00");
    EXPECT_EQ(sold.profit, -727);
    EXPECT_EQ(sold.duration, "1M");
    EXPECT_EQ(find("301000005").settled, "2026-10-20T00:00:10");
    EXPECT_EQ(day_of(find("301000005")), "2026-10-20");
    EXPECT_EQ(find("301000007").settled, "2026-10-20T10:30:00");
    EXPECT_EQ(find("301000003").profit, 0);
    EXPECT_EQ(find("301000002").side, "LOW");
    EXPECT_EQ(find("301000002").pair, "EURJPY");

    long long excluded = 0;
    history::Exclusions ex{{"301000001", {"誤発注", "me", "2026-10-20"}}};
    EXPECT_EQ(
        settled(history::trades(history::rows(fixture(), std::string("Kestrel"))), ex, &excluded)
            .size(),
        9u);
    EXPECT_EQ(excluded, 1);
}

TEST(stats, totals_curve_and_environments_apart) {
    const auto reports = report(kestrel(), By::hour);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].env, "practice");
    EXPECT_EQ(reports[0].total.trades, 2);
    EXPECT_EQ(reports[0].total.profit, 0);

    const Report& r = live(reports);
    const Group& t = r.total;
    EXPECT_EQ(t.trades, 8);
    EXPECT_EQ(t.wins, 3);
    EXPECT_EQ(t.losses, 4);  // the sold trade is a loss of 727
    EXPECT_EQ(t.ties, 1);
    EXPECT_EQ(t.profit, -727);
    EXPECT_NEAR(*t.rate, 3.0 / 7.0, 1e-12);  // ties are not in the rate
    EXPECT_NEAR(t.interval->low, 0.1582, 1e-4);
    EXPECT_NEAR(t.interval->high, 0.7495, 1e-4);
    EXPECT_NEAR(*t.payout, 15.9 / 8, 1e-12);
    EXPECT_NEAR(*t.break_even, 8 / 15.9, 1e-12);
    EXPECT_EQ(t.mark, Mark::unknown);

    EXPECT_EQ(r.curve.equity,
              (std::vector<long long>{1000, 0, 0, -1000, -2000, -2727, -1727, -727}));
    EXPECT_EQ(r.curve.max_drawdown, 3727);
    EXPECT_EQ(r.curve.longest_losing, 4);  // the refund between two losses does not end the run
    // T5 lost after midnight: its loss belongs to Tuesday, so Monday lost 1000, not 2000.
    EXPECT_EQ(r.curve.worst_day, "2026-10-19");
    EXPECT_EQ(r.curve.worst_day_profit, -1000);
}

TEST(stats, groups_by_each_key) {
    struct Case {
        By by;
        std::vector<std::tuple<std::string, long long, long long, long long, long long, long long>>
            groups;  // key, trades, wins, losses, ties, profit
    } cases[] = {
        {By::hour,
         {{"00", 1, 0, 1, 0, -727},
          {"08", 1, 1, 0, 0, 1000},
          {"09", 3, 0, 2, 1, -2000},
          {"10", 2, 2, 0, 0, 2000},
          {"23", 1, 0, 1, 0, -1000}}},
        {By::weekday, {{"Mon", 5, 1, 3, 1, -2000}, {"Tue", 3, 2, 1, 0, 1273}}},
        {By::pair, {{"EURJPY", 3, 1, 1, 1, 0}, {"USDJPY", 5, 2, 3, 0, -727}}},
        {By::duration, {{"15S", 7, 3, 3, 1, 0}, {"1M", 1, 0, 1, 0, -727}}},
        {By::side, {{"HIGH", 6, 3, 2, 1, 1273}, {"LOW", 2, 0, 2, 0, -2000}}},
    };
    for (const auto& c : cases) {
        const auto reports = report(kestrel(), c.by);
        const Report& r = live(reports);
        std::vector<std::tuple<std::string, long long, long long, long long, long long, long long>>
            got;
        for (const auto& g : r.groups)
            got.emplace_back(g.key, g.trades, g.wins, g.losses, g.ties, g.profit);
        EXPECT_EQ(got, c.groups) << by_caption(c.by);
    }
    const auto hours = report(kestrel(), By::hour);
    EXPECT_EQ(live(hours).groups[0].label, "00時");
    EXPECT_NEAR(*live(hours).groups[0].break_even, 1 / 1.9, 1e-12);
    const auto days = report(kestrel(), By::weekday);
    EXPECT_EQ(live(days).groups[0].label, "月");
}

TEST(stats, wilson_interval_and_marks) {
    struct Case {
        long long wins, losses;
        double payout, low, high;
        Mark mark;
    } cases[] = {
        {3, 4, 2.0, 0.1582, 0.7495, Mark::unknown},
        {0, 5, 2.0, 0.0, 0.4345, Mark::losing},    // the whole interval below 50%
        {10, 0, 2.0, 0.7225, 1.0, Mark::winning},  // the whole interval above
        {50, 50, 2.0, 0.4038, 0.5962, Mark::unknown},
        {0, 5, 3.0, 0.0, 0.4345, Mark::unknown},  // break-even 33%: not yet known
    };
    for (const auto& c : cases) {
        Group g;
        Trade t;
        t.payout = c.payout;
        for (long long i = 0; i < c.wins; ++i) t.profit = 1000, add(g, t);
        for (long long i = 0; i < c.losses; ++i) t.profit = -1000, add(g, t);
        finish(g);
        EXPECT_NEAR(g.interval->low, c.low, 1e-4) << c.wins << "/" << c.losses;
        EXPECT_NEAR(g.interval->high, c.high, 1e-4) << c.wins << "/" << c.losses;
        EXPECT_EQ(g.mark, c.mark) << c.wins << "/" << c.losses << " at " << c.payout;
    }
    Group ties_only;
    Trade tie;
    tie.payout = 2.0;
    add(ties_only, tie);
    finish(ties_only);
    EXPECT_FALSE(ties_only.rate);
    EXPECT_EQ(ties_only.mark, Mark::none);
}

TEST(stats, outputs) {
    const auto trades = kestrel();
    const std::string text = table(report(trades, By::hour), By::hour, {"Kestrel", {}, 0});
    EXPECT_NE(text.find("■ Kestrel（本番・全期間）"), std::string::npos) << text;
    EXPECT_NE(text.find("取引 8  勝ち 3  負け 4  引き分け 1  勝率 42.9%（95%区間 15.8〜75.0%）  "
                        "損益 -727円"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("最大ドローダウン 3,727円  最長連敗 4"), std::string::npos) << text;
    EXPECT_NE(text.find("まだ分からない"), std::string::npos);
    EXPECT_NE(text.find("■ Kestrel（練習・全期間）"), std::string::npos);
    EXPECT_NE(table({}, By::hour, {"Nobody", 7.0, 0}).find("判定済みの取引がまだありません"),
              std::string::npos);

    const std::string rows = csv(report(trades, By::pair), By::pair);
    EXPECT_NE(rows.find("live,USDJPY,5,2,3,0,0.4000,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("live,合計,8,3,4,1,"), std::string::npos) << rows;

    const std::string j = json(report(trades, By::side), By::side, {"Kestrel", {}, 0});
    EXPECT_NE(j.find("\"by\": \"side\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"max_drawdown\": 3727"), std::string::npos) << j;
}

}  // namespace belnox::local::stats
