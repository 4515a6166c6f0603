// The replay of Kestrel's live trades in tests/data/stats/records.csv (listed in
// stats_test.cpp), each rule with a case worked out by hand. Unless a case says otherwise the
// family may hold two positions, as it did when it traded (T3 came while T2 was open).
#include "local/replay.hpp"

#include "common/files.hpp"
#include "decision/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace belnox::local::replay {
namespace fs = std::filesystem;
namespace {

fs::path fixture() { return fs::path(std::getenv("BELNOX_TEST_DATA")) / "stats" / "records.csv"; }

std::vector<stats::Trade> live_trades() {
    auto all = stats::settled(history::trades(history::rows(fixture(), std::string("Kestrel"))));
    std::erase_if(all, [](const stats::Trade& t) { return t.env != "live"; });
    return all;
}

std::string numbers(const std::vector<Kept>& kept) {
    std::string out;
    for (const auto& k : kept) out += k.trade.trade_no.substr(8);
    return out;
}

}  // namespace

TEST(replay, each_rule_removes_or_resizes) {
    struct Case {
        std::vector<std::string> sets;
        std::optional<double> balance;
        std::string kept;  // trade numbers T1…T8 kept
        long long profit;
        long long resized;
        std::string first_reason;  // of the first trade removed
    } cases[] = {
        {{}, {}, "12345678", -727, 0, ""},
        // T2's slot ends at its close, 09:00:15; T7's at 10:00:15 although its result came
        // at 10:30 after a restart, so T8 (10:00:20) finds the slot free.
        {{"max_open=1"}, {}, "1245678", -727, 0, "同時に持てる本数の上限（1本）"},
        {{"hours=09:00-17:00"}, {}, "23478", 0, 0, "取引する時間帯の外です（09:00-17:00）"},
        {{"days=Tue"}, {}, "678", 1273, 0, "Mon は取引しない曜日です"},
        {{"pairs=EURJPY"}, {}, "237", 0, 0, "対象の通貨ペアではありません（EURJPY）"},
        {{"sides=HIGH"}, {}, "134678", 1273, 0, "向きが対象外です（LOW）"},
        // T3 came before T2's loss was known; T4 and T5 not.
        {{"day_max_loss=1000"}, {}, "123678", 1273, 0, "1日の負けの上限（1,000円）に達しました"},
        // T5's loss came after midnight: it is Tuesday's, and stops T6 at 00:00:30.
        {{"hours=23:00-01:00", "day_max_loss=1000"},
         {},
         "5",
         -1000,
         0,
         "取引する時間帯の外です（23:00-01:00）"},
        {{"day_max_win=1000"},
         {},
         "1678",
         2273,
         0,
         "1日の勝ちの目標（1,000円）に届いたので終わります"},
        {{"week_max_loss=2000"}, {}, "1234", -1000, 0, "週次の負けの上限（2,000円）に達しました"},
        // Two losses by T4: T5 is stopped; the next day ends the lock.
        {{"streak_n=2"}, {}, "1234678", 273, 0, "2連敗したので60分止めます"},
        {{"cool_min=1"}, {}, "124578", 0, 0, "同じペアの冷却中（1分）"},
        {{"day_max_n=2", "on_limit=shrink"},
         {},
         "1267",
         273,
         0,
         "1日の回数の上限（2回）に達しました（記録だけにしました）"},
        {{"balance_floor=1000"}, 1500.0, "1234", -1000, 0, "残高が下限（1,000円）を割りました"},
        {{"amount=2000"}, {}, "12345678", -1454, 8, ""},
        // 1000 1000 1000 2000 4000 | 2000 4000 4000: T5's loss after midnight starts
        // Tuesday's run, and T8 went before T7's win was known.
        {{"mart_on=true"}, {}, "12345678", 546, 5, ""},
        // 1000 1500 1500 1000 1000 1000 1000 1000
        {{"anti_on=true"}, {}, "12345678", -1227, 2, ""},
        // 2% of the balance, open stakes taken off: 2000 2000 2000 2000 1900 1900 1800 1800
        {{"stake_mode=pct", "stake_pct=2"}, 100000.0, "12345678", -1681, 8, ""},
    };
    const auto trades = live_trades();
    ASSERT_EQ(trades.size(), 8u);
    for (const auto& c : cases) {
        Plan plan{decision::new_signal("Kestrel"), {}, c.balance, {}};
        ASSERT_FALSE(set(plan, "max_open=2"));
        for (const auto& s : c.sets) ASSERT_FALSE(set(plan, s)) << s;
        const std::string name = c.sets.empty() ? "(none)" : c.sets.front();
        const Result r = run(trades, plan);
        EXPECT_EQ(numbers(r.kept), c.kept) << name;
        EXPECT_EQ(r.replayed.profit, c.profit) << name;
        EXPECT_EQ(r.resized, c.resized) << name;
        EXPECT_EQ(r.actual.profit, -727) << name;
        EXPECT_EQ(r.kept.size() + r.removed.size(), 8u) << name;
        if (!c.first_reason.empty()) {
            ASSERT_FALSE(r.removed.empty()) << name;
            EXPECT_EQ(r.removed.front().reason, c.first_reason) << name;
        }
    }
}

TEST(replay, side_by_side_figures) {
    Plan plan{decision::new_signal("Kestrel"), {}, {}, {}};
    ASSERT_FALSE(set(plan, "max_open=2"));
    ASSERT_FALSE(set(plan, "hours=23:00-01:00"));
    ASSERT_FALSE(set(plan, "day_max_loss=1000"));
    const Result r = run(live_trades(), plan);
    EXPECT_EQ(r.actual.trades, 8);
    EXPECT_EQ(r.actual.max_drawdown, 3727);
    EXPECT_EQ(r.actual.longest_losing, 4);
    EXPECT_EQ(r.replayed.trades, 1);
    EXPECT_EQ(r.replayed.max_drawdown, 1000);
    EXPECT_EQ(r.replayed.worst_day, "2026-10-20");
    EXPECT_EQ(r.replayed.worst_day_profit, -1000);
    const std::string text = table(r, plan, "Kestrel", "live");
    EXPECT_NE(text.find("変えた設定: max_open=2, hours=23:00-01:00, day_max_loss=1000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("外した取引 7件"), std::string::npos) << text;
    EXPECT_NE(text.find("2026-10-20 00:00:30"), std::string::npos) << text;
    EXPECT_NE(text.find("1日の負けの上限（1,000円）に達しました"), std::string::npos) << text;
    const std::string j = json({{"live", r}}, plan, "Kestrel");
    EXPECT_NE(j.find("\"day_max_loss\": \"1000\""), std::string::npos) << j;
}

TEST(replay, settings_refused_in_japanese) {
    Plan plan{decision::new_signal("Kestrel"), {}, {}, {}};
    struct Case {
        const char* assignment;
        const char* says;
    } cases[] = {
        {"nonsense=1", "知らない設定です"},
        {"day_max_loss=abc", "数字で入れてください"},
        {"max_open=0", "1〜50 の範囲で入れてください"},
        {"stake_mode=martingale", "fixed / pct のどれかで書いてください"},
        {"sides=UP", "HIGH か LOW"},
        {"hours", "設定名=値"},
    };
    for (const auto& c : cases) {
        const auto why = set(plan, c.assignment);
        ASSERT_TRUE(why) << c.assignment;
        EXPECT_NE(why->find(c.says), std::string::npos) << *why;
    }
    EXPECT_TRUE(plan.changed.empty());
    ASSERT_FALSE(set(plan, "stake_mode=pct"));
    EXPECT_TRUE(needs(plan));
    plan.balance = 100000;
    EXPECT_FALSE(needs(plan));
}

}  // namespace belnox::local::replay
