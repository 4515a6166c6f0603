/*
 * Pins stake sizing, the martingale worst-case run, per-day trading state, and the checks that
 * decide whether a signal may trade now: can_trade's limits and losing-streak lock, trading hours,
 * news blackouts and allowed pairs. Each case builds a record with cfg_with, which lays a few
 * settings over new_signal("T"), and passes balances and streak counts in directly, so every
 * result depends only on its inputs. Times come from at(), which fixes a local Saturday as the
 * default day, so day changes and ISO week changes fall at known moments.
 */
#include "decision/stake.hpp"

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "decision/text_value.hpp"

using namespace belnox::decision;
using belnox::from_local;

namespace {

using Set = std::vector<std::pair<const char*, Value>>;

// Every key gets a value from new_signal, then only the listed keys are overwritten; when a key
// repeats, the later entry wins.
Record cfg_with(const Set& set) {
    Record r = new_signal("T");
    for (const auto& [key, v] : set) r[key] = v;
    return r;
}

using belnox::testing::txt;

// 7 November 2026 (a Saturday), local time.
double at(int hour, int minute, int day = 7, int second = 0) {
    // The second argument lets a case sit on a boundary to the second, such as 12:00:59.
    return from_local(2026, 11, day, hour, minute, second);
}

}  // namespace

// stake chooses a base amount by mode: fixed uses amount, pct uses a percentage of the balance,
// the day start or a fixed base, and risk uses stake_min. It then rounds down to stake_round,
// applies the minimum, the maximum and a floor of 1000, holds the result to the balance, and
// multiplies for martingale or anti-martingale. note lists each adjustment, joined by " / ".
TEST(stake, sizes_by_mode_streak_and_limits) {
    struct Case {
        const char* what;
        Set set;
        std::optional<double> balance, day_start;
        int streak_loss, streak_win;
        long long amount;
        const char* note;  // nullptr: not checked
    };
    // Turns martingale on and raises stake_max to 100000, above the default upper limit of 10000.
    const Set mart{{"mart_on", Value{true}}, {"stake_max", Value{100000LL}}};
    // Appends settings to a base set; because cfg_with applies them in order, a key in more
    // overrides the same key in base.
    auto with = [](Set base, const Set& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Worked rows: 2.55% of 100000 is 2550, rounded down to a 1000 unit gives 2000. 0.29% of
    // 10000000 must be exactly 29000, with no float remainder dropping it to 28000. 0.1% of 100000
    // is 100, raised to 1000. A day base uses the day start of 100000 rather than the balance of
    // 200000, and falls back to the balance of 150000 when there is no day start. An unknown base
    // uses the balance. A balance of 850 caps a fixed 1000 at 800. A zero balance is treated as no
    // cap. Martingale doubles per loss up to its steps (8000 after 3 or 5 losses), and 4 wins
    // multiply by anti_mult only once.
    const Case cases[] = {
        {"fixed default", {}, 100000.0, {}, 0, 0, 1000, "固定"},
        {"pct of the balance",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}},
         100000.0,
         {},
         0,
         0,
         2000,
         "残高の2.00%（基準100,000円）"},
        {"pct of the day start",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}, {"stake_base", txt("day")}},
         200000.0,
         100000.0,
         0,
         0,
         2000,
         "残高の2.00%（基準100,000円）"},
        {"pct of day falls back to the balance",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}, {"stake_base", txt("day")}},
         150000.0,
         std::nullopt,
         0,
         0,
         3000,
         nullptr},
        {"pct of a fixed base needs no balance",
         {{"stake_mode", txt("pct")},
          {"stake_base", txt("fix")},
          {"stake_base_fix", Value{300000LL}}},
         std::nullopt,
         {},
         0,
         0,
         3000,
         "残高の1.00%（基準300,000円）"},
        {"unknown base uses the balance",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{3.0}}, {"stake_base", txt("xyz")}},
         100000.0,
         50000.0,
         0,
         0,
         3000,
         nullptr},
        {"rounded down to the unit",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.55}}, {"stake_round", Value{1000LL}}},
         100000.0,
         {},
         0,
         0,
         2000,
         nullptr},
        {"no float crumbs below the unit",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{0.29}}, {"stake_max", Value{100000LL}}},
         10000000.0,
         {},
         0,
         0,
         29000,
         nullptr},
        {"raised to the minimum",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{0.1}}},
         100000.0,
         {},
         0,
         0,
         1000,
         "残高の0.10%（基準100,000円）"},
        {"held at the maximum",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{50.0}}, {"stake_max", Value{5000LL}}},
         100000.0,
         {},
         0,
         0,
         5000,
         "残高の50.00%（基準100,000円） / 上限 5,000円"},
        {"pct of a small balance",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{90.0}}, {"stake_max", Value{100000LL}}},
         3000.0,
         {},
         0,
         0,
         2700,
         nullptr},
        {"never above the balance",
         {{"amount", Value{5000LL}}},
         3000.0,
         {},
         0,
         0,
         3000,
         "固定 / ★残高まで"},
        {"balance below the minimum", {}, 850.0, {}, 0, 0, 800, "固定 / ★残高まで"},
        {"zero balance is not a limit", {}, 0.0, {}, 0, 0, 1000, "固定"},
        {"floor of 1000 over a low minimum",
         {{"stake_min", Value{500LL}}, {"amount", Value{700LL}}},
         {},
         {},
         0,
         0,
         1000,
         "固定 / ★最低1,000円に引き上げ"},
        {"risk stakes the minimum",
         {{"stake_mode", txt("risk")}, {"stake_min", Value{2000LL}}},
         {},
         {},
         0,
         0,
         2000,
         "固定リスク"},
        {"unit below 1 counts as 1",
         {{"stake_round", Value{0LL}}, {"amount", Value{1234LL}}},
         {},
         {},
         0,
         0,
         1234,
         nullptr},
        {"martingale run 0", mart, {}, {}, 0, 0, 1000, "固定"},
        {"martingale run 1", mart, {}, {}, 1, 0, 2000, "固定 / マーチン1段（×2.00）"},
        {"martingale run 3", mart, {}, {}, 3, 0, 8000, nullptr},
        {"martingale stops at its steps", mart, {}, {}, 5, 0, 8000, "固定 / マーチン3段（×2.00）"},
        {"martingale capped",
         with(mart, {{"mart_cap", Value{5000LL}}}),
         {},
         {},
         3,
         0,
         5000,
         "固定 / マーチン3段（×2.00） / ★1回の上限 5,000円で頭打ち"},
        {"martingale off ignores losses", {}, {}, {}, 3, 0, 1000, "固定"},
        {"anti-martingale once",
         {{"anti_on", Value{true}}, {"anti_mult", Value{2.0}}},
         {},
         {},
         0,
         4,
         2000,
         "固定 / 連勝で×2.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The streak counts are passed in rather than taken from a DayState, so each case sets the
        // martingale step directly.
        Stake s = stake(cfg_with(c.set), c.balance, c.day_start, c.streak_loss, c.streak_win);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.amount, c.amount);
        // note is compared only where the case gives one; ok and amount are checked for every
        // case.
        if (c.note) {
            EXPECT_EQ(s.note, c.note);
        }
    }
}

// stake refuses with ok false, amount 0 and a reason when a pct stake has no base to work from, or
// when the balance is below one unit. A balance of 50 and a negative balance are both refused,
// while 850 was sized above. A fixed pct base needs no balance.
TEST(stake, refuses_when_no_stake_can_be_sized) {
    struct Case {
        const char* what;
        Set set;
        std::optional<double> balance, day_start;
        const char* note;
    };
    const Case cases[] = {
        {"pct before any balance",
         {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}},
         std::nullopt,
         std::nullopt,
         "★残高がまだ分からないので、残高の2.00%で賭け金を決められません"},
        {"pct of the day before any balance",
         {{"stake_mode", txt("pct")}, {"stake_base", txt("day")}},
         std::nullopt,
         std::nullopt,
         "★残高がまだ分からないので、残高の1.00%で賭け金を決められません"},
        {"balance below one unit", {}, 50.0, {}, "★残高が足りません（残高50円）"},
        {"negative balance", {}, -20.0, {}, "★残高が足りません（残高-20円）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stake s = stake(cfg_with(c.set), c.balance, c.day_start, 0, 0);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.amount, 0);
        EXPECT_EQ(s.note, c.note);
    }
}

// martingale_worst plays the stake rule as if every bet through the last martingale step lost, and
// returns each stake and their total. bounded is set when a pct stake has no balance. In that case
// no stakes are listed and the total is stake_max for each bet: 4 bets at 10000 give 40000. With
// martingale off, the total is 0 even with a balance.
TEST(stake, martingale_worst_run_is_what_the_stake_rule_would_take) {
    struct Case {
        const char* what;
        Set set;
        std::optional<double> balance;
        long long total;
        std::vector<long long> stakes;
        bool bounded = false;
    };
    const Set mart{{"mart_on", Value{true}}};
    auto with = [](Set base, const Set& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Worked rows: at ×1.5, 1000, 1500, 2250 and 3375 round down to 2200 and 3300, totalling 8000.
    // At 10% of a falling balance, 100000 gives 10000; then 10% of 90000 doubled is 18000; then
    // 10% of 72000 quadrupled is 28800. With amount 4000 and a balance of 9000, the second stake
    // is held to the 5000 left. The lower limit applies after the multiplier, so 1000×2 is raised
    // to 3000.
    const Case cases[] = {
        {"martingale off", {}, 1e6, 0, {}},
        {"defaults", mart, {}, 15000, {1000, 2000, 4000, 8000}},
        {"martingale cap",
         with(mart, {{"mart_cap", Value{5000LL}}}),
         {},
         12000,
         {1000, 2000, 4000, 5000}},
        {"rounded down",
         with(mart, {{"mart_mult", Value{1.5}}}),
         {},
         8000,
         {1000, 1500, 2200, 3300}},
        // 2% of 1,000,000 is 20,000, held to the stake's upper limit of 10,000 every time.
        {"percentage of the balance",
         with(mart, {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}}),
         1e6,
         40000,
         {10000, 10000, 10000, 10000}},
        // Each loss leaves less to take 10% of.
        {"percentage of a falling balance",
         with(mart, {{"stake_mode", txt("pct")},
                     {"stake_pct", Value{10.0}},
                     {"stake_max", Value{1000000LL}},
                     {"mart_cap", Value{1000000LL}},
                     {"mart_steps", Value{2LL}}}),
         100000,
         10000 + 18000 + 28800,
         {10000, 18000, 28800}},
        {"fixed base",
         with(mart, {{"stake_mode", txt("pct")},
                     {"stake_pct", Value{2.0}},
                     {"stake_base", txt("fix")},
                     {"stake_base_fix", Value{50000LL}},
                     {"mart_steps", Value{1LL}}}),
         {},
         1000 + 2000,
         {1000, 2000}},
        {"risk stakes the lower limit, held to the upper",
         with(mart, {{"stake_mode", txt("risk")},
                     {"stake_min", Value{1000LL}},
                     {"stake_max", Value{1000LL}},
                     {"mart_steps", Value{1LL}}}),
         {},
         2000,
         {1000, 1000}},
        {"lower limit",
         with(
             mart,
             {{"amount", Value{1000LL}}, {"stake_min", Value{3000LL}}, {"mart_steps", Value{1LL}}}),
         {},
         6000,
         {3000, 3000}},
        {"the balance runs out", with(mart, {{"amount", Value{4000LL}}}), 9000, 9000, {4000, 5000}},
        {"no balance yet for a percentage",
         with(mart, {{"stake_mode", txt("pct")}, {"stake_pct", Value{2.0}}}),
         {},
         40000,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // run carries the per-bet stakes, their total and the bounded flag, and all three are
        // compared.
        MartingaleRun run = martingale_worst(cfg_with(c.set), c.balance);
        EXPECT_EQ(run.total, c.total);
        EXPECT_EQ(run.stakes, c.stakes);
        EXPECT_EQ(run.bounded, c.bounded);
    }
}

// on_settled rounds the profit to whole yen, with halves going to the even neighbour. -0.5 counts
// as 0 and leaves the streaks alone, -1.5 as a loss of 2, and 2.5 as a win of 2. A loss adds to
// both loss and week_loss. A zero profit changes no counter and no streak.
TEST(day_state, settles_real_amounts) {
    DayState st(at(10, 0));
    struct Step {
        double profit;
        long long win, loss, week_loss;
        int streak_loss, streak_win;
    };
    const Step steps[] = {
        {900, 900, 0, 0, 0, 1},         {-1000, 900, 1000, 1000, 1, 0},
        {-727, 900, 1727, 1727, 2, 0},  {0, 900, 1727, 1727, 2, 0},
        {500, 1400, 1727, 1727, 0, 1},  {-0.5, 1400, 1727, 1727, 0, 1},  // rounds to 0
        {-1.5, 1400, 1729, 1729, 1, 0}, {2.5, 1402, 1729, 1729, 0, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.profit);
        st.on_settled(s.profit);
        EXPECT_EQ(st.win, s.win);
        EXPECT_EQ(st.loss, s.loss);
        EXPECT_EQ(st.week_loss, s.week_loss);
        EXPECT_EQ(st.streak_loss, s.streak_loss);
        EXPECT_EQ(st.streak_win, s.streak_win);
    }
    // A loss on a fresh state adds its size to loss and leaves win at 0.
    DayState fresh(at(10, 0));
    fresh.on_settled(-727);
    EXPECT_EQ(fresh.win, 0);
    EXPECT_EQ(fresh.loss, 727);
}

// roll fills in start_balance once a balance is known during the day. A new day clears n, loss,
// the streak and the lock, and takes the given balance as its start. week_loss survives until the
// ISO week changes on Monday. On a new day with no balance, start_balance stays empty.
TEST(day_state, rolls_days_and_weeks) {
    DayState st(at(23, 50));  // Saturday, ISO week 45
    EXPECT_EQ(st.day, "2026-11-07");
    EXPECT_EQ(st.week, 45);
    EXPECT_FALSE(st.start_balance);
    st.roll(std::nullopt, at(23, 55));
    EXPECT_FALSE(st.start_balance);
    st.roll(100000.0, at(23, 56));
    EXPECT_EQ(st.start_balance, 100000.0);
    st.n = 4;
    st.on_settled(-1000);
    st.on_settled(-1000);
    // The lock is set by hand so the next roll can show that a new day clears it.
    st.locked_until = at(23, 59);

    st.roll(90000.0, at(0, 1, 8));  // Sunday: a new day, the same week
    EXPECT_EQ(st.day, "2026-11-08");
    EXPECT_EQ(st.n, 0);
    EXPECT_EQ(st.loss, 0);
    EXPECT_EQ(st.streak_loss, 0);
    EXPECT_FALSE(st.locked_until);
    EXPECT_EQ(st.start_balance, 90000.0);
    EXPECT_EQ(st.week_loss, 2000);

    st.roll(std::nullopt, at(0, 1, 9));  // Monday: a new week, no balance yet
    EXPECT_EQ(st.week, 46);
    EXPECT_EQ(st.week_loss, 0);
    EXPECT_FALSE(st.start_balance);
}

// can_trade runs its limits in a fixed order and returns the first refusal. A limit is reached at
// equality (n 3 against day_max_n 3 refuses, 2 passes), a limit of 0 means no limit, and
// balance_floor applies only when a balance is known.
TEST(can_trade, limits_in_order) {
    struct Case {
        const char* what;
        Set set;
        DayState st;
        std::optional<double> balance;
        bool ok;
        const char* reason;
    };
    // Builds a 9:00 state, then lets each case change the counters it needs.
    auto state = [](auto change) {
        DayState st(at(9, 0));
        change(st);
        return st;
    };
    const Case cases[] = {
        {"fresh", {}, DayState(at(9, 0)), 100000.0, true, ""},
        {"orders per day",
         {{"day_max_n", Value{3LL}}},
         state([](DayState& s) { s.n = 3; }),
         {},
         false,
         "1日の回数の上限（3回）に達しました"},
        {"orders below the limit",
         {{"day_max_n", Value{3LL}}},
         state([](DayState& s) { s.n = 2; }),
         {},
         true,
         ""},
        {"no order limit",
         {{"day_max_n", Value{0LL}}},
         state([](DayState& s) { s.n = 500; }),
         {},
         true,
         ""},
        {"day loss",
         {{"day_max_loss", Value{5000LL}}},
         state([](DayState& s) { s.loss = 5000; }),
         {},
         false,
         "1日の負けの上限（5,000円）に達しました"},
        {"day win",
         {{"day_max_win", Value{8000LL}}},
         state([](DayState& s) { s.win = 8000; }),
         {},
         false,
         "1日の勝ちの目標（8,000円）に届いたので終わります"},
        {"week loss",
         {{"week_max_loss", Value{20000LL}}},
         state([](DayState& s) { s.week_loss = 20000; }),
         {},
         false,
         "週次の負けの上限（20,000円）に達しました"},
        {"balance floor",
         {{"balance_floor", Value{50000LL}}},
         DayState(at(9, 0)),
         40000.0,
         false,
         "残高が下限（50,000円）を割りました"},
        {"balance floor without a balance",
         {{"balance_floor", Value{50000LL}}},
         DayState(at(9, 0)),
         std::nullopt,
         true,
         ""},
        {"first failing check wins",
         {{"day_max_n", Value{1LL}}, {"day_max_loss", Value{1000LL}}},
         state([](DayState& s) {
             s.n = 1;
             s.loss = 1000;
         }),
         {},
         false,
         "1日の回数の上限（1回）に達しました"},
    };
    // can_trade writes to the state (it sets the streak lock), so each case is copied out of the
    // const array.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        auto [ok, reason] = can_trade(cfg_with(c.set), c.st, c.balance, at(9, 30));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reason, c.reason);
    }
}

// When streak_loss reaches streak_n, can_trade sets locked_until to now plus streak_min and
// refuses. While the lock holds, it refuses whatever the setting now says. If the lock runs out
// while the streak still stands, it locks again from that moment: at 10:31 the lock runs to 11:01.
// A win lifts the lock even before locked_until, and a state on a new day may trade.
TEST(can_trade, losing_streak_locks_until_a_win_or_the_next_day) {
    const Record lock3 = cfg_with({{"streak_n", Value{3LL}}, {"streak_min", Value{30LL}}});
    const Record no_lock = cfg_with({{"streak_n", Value{0LL}}});
    DayState st(at(10, 0));
    for (int i = 0; i < 3; ++i) st.on_settled(-1000);

    EXPECT_EQ(can_trade(lock3, st, {}, at(10, 0)), Verdict(false, "3連敗したので30分止めます"));
    EXPECT_EQ(st.locked_until, at(10, 30));
    // The lock holds even with the setting switched off.
    EXPECT_EQ(can_trade(no_lock, st, {}, at(10, 10)),
              Verdict(false, "連敗でロック中（10:30まで）"));
    // Run out while the run still stands: locked again.
    EXPECT_EQ(can_trade(lock3, st, {}, at(10, 31)), Verdict(false, "3連敗したので30分止めます"));
    EXPECT_EQ(st.locked_until, at(11, 1));

    // A copy, so whatever can_trade does to it on the next day leaves the original state unchanged
    // for the win check.
    DayState next_day = st;
    EXPECT_EQ(can_trade(lock3, next_day, {}, at(0, 5, 8)), Verdict(true, ""));

    st.on_settled(400);  // a position from before the lock wins
    EXPECT_EQ(can_trade(lock3, st, {}, at(10, 40)), Verdict(true, ""));
}

// The new day clears the lock: a 90-minute lock set at 23:29 ends at midnight, and says so.
TEST(can_trade, a_losing_streak_lock_never_claims_to_outlast_its_day) {
    // 23:29 plus 90 minutes would be 00:59 the next day; locked_until stops at midnight.
    // streak_lock_end alone simply adds the minutes.
    const Record lock3 = cfg_with({{"streak_n", Value{3LL}}, {"streak_min", Value{90LL}}});
    DayState st(at(23, 29));
    for (int i = 0; i < 3; ++i) st.on_settled(-1000);
    EXPECT_EQ(can_trade(lock3, st, {}, at(23, 29)), Verdict(false, "3連敗したので90分止めます"));
    EXPECT_EQ(st.locked_until, at(0, 0, 8));
    EXPECT_EQ(can_trade(lock3, st, {}, at(23, 40)), Verdict(false, "連敗でロック中（00:00まで）"));
    EXPECT_EQ(streak_lock_end(at(10, 0), 30), at(10, 30));
}

// An empty or blank spec places no restriction. Both ends of a window count to the minute
// (12:00:59 is inside, 12:01 is not). A start later than the end wraps past midnight, any one
// window is enough, and spaces and one-digit hours are accepted. Malformed entries are skipped, so
// a spec with no valid window admits nothing. The reason quotes the spec as given.
TEST(in_hours, windows_of_the_day) {
    struct Case {
        const char* spec;
        double now;
        bool inside;
    };
    const Case cases[] = {
        {"", at(3, 0), true},
        {"  ", at(3, 0), true},
        {"08:00-12:00", at(9, 30), true},
        {"08:00-12:00", at(3, 0), false},
        {"08:00-12:00", at(8, 0), true},
        {"08:00-12:00", at(12, 0, 7, 59), true},
        {"08:00-12:00", at(12, 1), false},
        {"22:00-04:00", at(3, 0), true},
        {"22:00-04:00", at(23, 0), true},
        {"22:00-04:00", at(21, 59), false},
        {"22:00-04:00", at(4, 1), false},
        {"01:00-02:00,08:00-12:00", at(9, 30), true},
        {"01:00-02:00, 8:00 - 12:00", at(9, 30), true},
        {"junk,08:00,08:00-99:00,aa:bb-12:00", at(9, 30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto [inside, reason] = in_hours(c.spec, c.now);
        EXPECT_EQ(inside, c.inside);
        EXPECT_EQ(reason, c.inside ? "" : std::string("取引する時間帯の外です（") + c.spec + "）");
    }
}

// Entries are daily HH:MM or dated YYYY-MM-DD HH:MM, separated by a comma or by "、". Now is
// blocked from before minutes ahead of the entry to after minutes past it, inclusive to the end of
// the minute, across midnight for both forms: 21:45:59 is blocked for 21:30 and 21:46 is not.
// Entries that do not parse are skipped, including one with text before its time. The reason names
// the entry that matched, as written.
TEST(in_news, blackout_around_news_times) {
    struct Case {
        const char* spec;
        double now;
        const char* reason;  // empty: not blocked
    };
    const Case cases[] = {
        {"", at(21, 25), ""},
        {"   ", at(21, 25), ""},
        {"21:30", at(21, 25), "指標の前後です（21:30 の −15〜+15分）"},
        {"21:30", at(21, 15), "指標の前後です（21:30 の −15〜+15分）"},
        {"21:30", at(21, 45, 7, 59), "指標の前後です（21:30 の −15〜+15分）"},
        {"21:30", at(21, 46), ""},
        {"21:30", at(9, 30), ""},
        {"2026-11-07 22:30", at(22, 35), "指標の前後です（2026-11-07 22:30 の −15〜+15分）"},
        {"2026-11-07 22:30", at(22, 35, 8), ""},
        {"21:30,2026-11-07 22:30", at(22, 35), "指標の前後です（2026-11-07 22:30 の −15〜+15分）"},
        {"22:35,2026-01-01 03:00", at(22, 35, 20), "指標の前後です（22:35 の −15〜+15分）"},
        {"こわれ 22:30, 21:30", at(21, 25), "指標の前後です（21:30 の −15〜+15分）"},
        {"こわれ 22:30", at(22, 30), ""},
        {"09:00、21:30", at(21, 40), "指標の前後です（21:30 の −15〜+15分）"},
        {"9:5", at(9, 10), "指標の前後です（9:5 の −15〜+15分）"},
        {"99:99, 2130, 21:30:00", at(21, 30), ""},
        // The window reaches over midnight, for daily and dated items alike.
        {"00:05", at(23, 55, 6), "指標の前後です（00:05 の −15〜+15分）"},
        {"00:00", at(23, 45, 6), "指標の前後です（00:00 の −15〜+15分）"},
        {"00:00", at(23, 44, 6), ""},
        {"23:55", at(0, 5, 8), "指標の前後です（23:55 の −15〜+15分）"},
        {"23:55", at(0, 11, 8), ""},
        {"2026-11-08 00:05", at(23, 55, 7), "指標の前後です（2026-11-08 00:05 の −15〜+15分）"},
        {"2026-11-08 00:05", at(23, 55, 6), ""},
        {"2026-11-06 23:55", at(0, 5, 7), "指標の前後です（2026-11-06 23:55 の −15〜+15分）"},
        {"2026-11-07 23:55", at(0, 5, 7), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto [blocked, reason] = in_news(c.spec, 15, 15, c.now);
        EXPECT_EQ(blocked, *c.reason != '\0');
        EXPECT_EQ(reason, c.reason);
    }
    // With before 0 the window opens at the news time itself: 21:29 is outside, and after 5 still
    // covers 21:35.
    EXPECT_EQ(in_news("21:30", 0, 5, at(21, 29)), Verdict(false, ""));
    EXPECT_EQ(in_news("21:30", 0, 5, at(21, 35)),
              Verdict(true, "指標の前後です（21:30 の −0〜+5分）"));
}

// An empty or blank spec allows every asset. Otherwise names are compared ignoring case, spaces
// and a slash, so "USD/JPY" matches USDJPY. A spec of only separators names nothing and allows
// nothing.
TEST(pair_ok, allowed_assets) {
    struct Case {
        const char* spec;
        const char* asset;
        bool ok;
    };
    const Case cases[] = {
        {"", "EURUSD", true},
        {" ", "EURUSD", true},
        {"USDJPY,EURJPY", "EURJPY", true},
        {"USDJPY,EURJPY", "EURUSD", false},
        {"USD/JPY", "USDJPY", true},
        {" usdjpy , eurjpy ", "EURJPY", true},
        {"USDJPY", "usdjpy", true},
        {",", "USDJPY", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + " " + c.asset);
        auto [ok, reason] = pair_ok(c.spec, c.asset);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reason,
                  c.ok ? "" : std::string("対象の通貨ペアではありません（") + c.spec + "）");
    }
}
