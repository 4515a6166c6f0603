/*
 * Tests decide_sell, which judges from a position's sell reading, a family record and the seconds
 * left whether to sell early, and always returns a reason. It also covers sell_error_action, which
 * sorts broker error codes into an action, and entry_guard, which warns about sell lines that can
 * never fire or will fire at once. Every test builds its record with new_signal and then overrides
 * the close_* keys.
 */
#include "decision/early_sell.hpp"

#include <gtest/gtest.h>

using namespace belnox::decision;

namespace {

using Set = std::vector<std::pair<const char*, Value>>;

// Take-profit 50, stop-loss 60, close_min_sec 2, close_once on.
Record lines(const Set& more = {}) {
    Record r = new_signal("T");
    r["close_early"] = Value{true};
    r["close_win_pct"] = Value{50.0};
    r["close_loss_pct"] = Value{60.0};
    // Entries in more are applied last and overwrite these keys, so a case can switch a line off
    // by setting it to 0.
    for (const auto& [key, v] : more) r[key] = v;
    return r;
}

SellReading open_at(std::optional<double> pct, std::string id = "9") {
    // The fields are id, open, can_sell and the sell percentage, in that order. The id matters
    // only for the one-attempt check.
    return {std::move(id), true, true, pct};
}

}  // namespace

TEST(early_sell, decides_and_always_says_why) {
    struct Case {
        const char* what;
        Record cfg;
        SellReading d;
        std::optional<double> left;
        bool go;
        const char* kind;
        const char* reason;
        bool has_pct;
    };
    // The lines are percentages of the stake. Take-profit 50 sells at 100 + 50 = 150% or more, and
    // stop-loss 60 sells at 100 − 60 = 40% or less, so 150.0 and 40.0 go while 149.9 and 40.1
    // wait. Switched off, closed, broker refusal and a missing percentage stop before any time
    // check. Less than close_min_sec seconds left, or an unknown time left, stops before the lines
    // unless close_min_sec is 0. Once the time gates are reached, pct carries the reading.
    const Case cases[] = {
        {"switched off", lines({{"close_early", Value{false}}}), open_at(150), 60, false, "",
         "途中決済は切ってあります", false},
        {"closed position",
         lines(),
         {"9", false, true, 150.0},
         60,
         false,
         "",
         "もう終わっている建玉です",
         false},
        {"broker says no",
         lines(),
         {"9", true, false, 150.0},
         60,
         false,
         "",
         "業者が今は売らせません（can_sell=false）",
         false},
        {"no percentage", lines(), open_at(std::nullopt), 60, false, "",
         "売却額が読めません（0と混ぜない）", false},
        {"too close to expiry", lines(), open_at(150), 1.0, false, "",
         "満期まで 1.0秒（2.0秒を切ったら売らない）", true},
        {"time left unknown", lines(), open_at(150), std::nullopt, false, "",
         "満期までの残りが読めないので売りません", true},
        {"no time rule, time unknown", lines({{"close_min_sec", Value{0.0}}}), open_at(20),
         std::nullopt, true, "損切", "売却％ 20.0% ≦ 40.0%（含み損が賭け金の 60.0%）", true},
        {"take profit", lines(), open_at(150), 60, true, "利確",
         "売却％ 150.0% ≧ 150.0%（含み益が賭け金の 50.0%）", true},
        {"just below take profit", lines(), open_at(149.9), 60, false, "",
         "売却％ 149.9% … まだ線に届いていません", true},
        {"stop loss", lines(), open_at(40), 60, true, "損切",
         "売却％ 40.0% ≦ 40.0%（含み損が賭け金の 60.0%）", true},
        {"just above stop loss", lines(), open_at(40.1), 60, false, "",
         "売却％ 40.1% … まだ線に届いていません", true},
        {"deep loss", lines(), open_at(27.3), 60, true, "損切",
         "売却％ 27.3% ≦ 40.0%（含み損が賭け金の 60.0%）", true},
        {"both lines off", lines({{"close_win_pct", Value{0.0}}, {"close_loss_pct", Value{0.0}}}),
         open_at(10), 60, false, "", "利確も損切も 0（＝しない）に設定されています", true},
        {"between the lines", lines(), open_at(80), 60, false, "",
         "売却％ 80.0% … まだ線に届いていません", true},
        {"low but expiring", lines(), open_at(20), 0.5, false, "",
         "満期まで 0.5秒（2.0秒を切ったら売らない）", true},
        {"take-profit only ignores losses", lines({{"close_loss_pct", Value{0.0}}}), open_at(5), 60,
         false, "", "売却％ 5.0% … まだ線に届いていません", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SellDecision s = decide_sell(c.d, c.cfg, c.left);
        EXPECT_EQ(s.go, c.go);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.reason, c.reason);
        // Every outcome, go or not, must carry a reason.
        EXPECT_FALSE(s.reason.empty());
        EXPECT_EQ(s.pct.has_value(), c.has_pct);
        if (c.has_pct) {
            EXPECT_EQ(s.pct, c.d.sell_pct);
        }
    }
}

TEST(early_sell, one_attempt_per_position) {
    const std::set<std::string> tried{"1"};
    // tried holds the ids of positions already attempted. It blocks id 1 only while close_once is
    // on, and passing nullptr skips the check altogether.
    EXPECT_EQ(decide_sell(open_at(10, "1"), lines(), 60, &tried).reason,
              "この建玉はもう売却を試しました");
    EXPECT_TRUE(decide_sell(open_at(10, "2"), lines(), 60, &tried).go);
    EXPECT_TRUE(
        decide_sell(open_at(10, "1"), lines({{"close_once", Value{false}}}), 60, &tried).go);
    EXPECT_TRUE(decide_sell(open_at(10, "1"), lines(), 60, nullptr).go);
}

TEST(early_sell, error_codes) {
    struct Case {
        std::optional<long long> code;
        const char* action;
    };
    const Case cases[] = {{221, "giveup"}, {222, "giveup"},  {215, "later"},
                          {201, "later"},  {999, "unknown"}, {std::nullopt, "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(sell_error_action(c.code), c.action);
    EXPECT_EQ(sell_error_action(std::string_view("221")), "giveup");
    // The text overload trims blanks first, and treats empty or non-numeric text as unknown.
    EXPECT_EQ(sell_error_action(std::string_view(" 215 ")), "later");
    EXPECT_EQ(sell_error_action(std::string_view("abc")), "unknown");
    EXPECT_EQ(sell_error_action(std::string_view("")), "unknown");
}

TEST(early_sell, entry_guard_warns_about_the_lines) {
    struct Case {
        const char* what;
        Set set;
        std::optional<double> entry;
        std::vector<std::string> warnings;
    };
    // Take-profit 120 puts the line at 100 + 120 = 220%, above the 190% a win pays at payout 1.9,
    // and _payout may also be given as text. Stop-loss 10 puts the line at 90%, above an entry
    // reading of 85%, so the position would sell at once, while 60 gives 40% and stays quiet.
    // Stop-loss 100 means 0% and never happens. Nothing is warned while close_early is off.
    const Case cases[] = {
        {"switched off", {{"close_early", Value{false}}, {"close_loss_pct", Value{100.0}}}, 85, {}},
        {"both lines off",
         {{"close_win_pct", Value{0.0}}, {"close_loss_pct", Value{0.0}}},
         {},
         {"途中決済は入れてありますが、利確も損切も 0 なので★何も起きません"}},
        {"take-profit beyond the payout",
         {{"close_win_pct", Value{120.0}}, {"close_loss_pct", Value{0.0}}, {"_payout", Value{1.9}}},
         {},
         {"利確の線 220% は的中時の受取 190%（払い出し1.90倍）より上なので★絶対に届きません"}},
        {"payout as text",
         {{"close_win_pct", Value{120.0}},
          {"close_loss_pct", Value{0.0}},
          {"_payout", Value{std::string("1.9")}}},
         {},
         {"利確の線 220% は的中時の受取 190%（払い出し1.90倍）より上なので★絶対に届きません"}},
        {"take-profit within the payout",
         {{"close_win_pct", Value{50.0}}, {"close_loss_pct", Value{0.0}}, {"_payout", Value{1.9}}},
         {},
         {}},
        {"stop-loss above the entry",
         {{"close_win_pct", Value{0.0}}, {"close_loss_pct", Value{10.0}}},
         85,
         {"損切の線 90% は★建てた直後の売却％（実測 "
          "85%）より上なので、★建てた瞬間に売れてしまいます"}},
        {"stop-loss below the entry",
         {{"close_win_pct", Value{0.0}}, {"close_loss_pct", Value{60.0}}},
         85,
         {}},
        {"stop-loss off is no line",
         {{"close_win_pct", Value{50.0}}, {"close_loss_pct", Value{0.0}}},
         85,
         {}},
        {"stop-loss 100",
         {{"close_win_pct", Value{0.0}}, {"close_loss_pct", Value{100.0}}},
         {},
         {"損切 100% は売却額 0円のことなので★起きません（0円では売れない）"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record cfg = new_signal("T");
        cfg["close_early"] = Value{true};
        for (const auto& [key, v] : c.set) cfg[key] = v;
        EXPECT_EQ(entry_guard(cfg, c.entry), c.warnings);
    }
}
