#pragma once
// Figures over the record file's settled trades, for the trader who asks when a signal family
// wins: grouped by hour (Japan time, as the record file writes it), weekday, pair, duration
// and direction, each with its win rate, the 95% Wilson interval of that rate and the
// break-even rate its payouts imply; the equity curve, the deepest drawdown and the longest
// losing run. Practice and live are never mixed. Pure functions over the history reader's
// joined trades; nothing here writes.
//
//   auto trades = stats::settled(history::trades(file, family), exclusions);
//   for (const auto& r : stats::report(trades, stats::By::hour)) print(r);

#include "local/history.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::local::stats {

// One settled trade.
struct Trade {
    std::string time;     // entry, ISO local "2026-10-20T12:00:00"
    std::string settled;  // when its result was written (settled or sold row); empty: unknown
    std::string env, family, contract, trade_no;
    std::string pair, duration, side;  // from the contract name
    long long stake = 0;               // 金額; 0 when the record holds none
    long long profit = 0;              // received − stake: above 0 a win, 0 a tie (refund)
    std::optional<double> payout;
};

// The settled trades among the history reader's entries (newest first), oldest first by entry
// time. Trades the exclusion file leaves out are left out here too; `excluded` counts them.
std::vector<Trade> settled(std::vector<history::Row> entries, const history::Exclusions& ex = {},
                           long long* excluded = nullptr);

// The local date a trade's money moved: its settlement's, else its entry's ("2026-10-20").
std::string day_of(const Trade& t);

enum class By { hour, weekday, pair, duration, side };
std::optional<By> by_named(std::string_view name);  // "hour", "weekday", …
const char* by_caption(By by);                      // "時間帯", "曜日", …

struct Interval {
    double low = 0, high = 0;
};
// The 95% Wilson score interval of wins out of n (n > 0).
Interval wilson(long long wins, long long n);

// Where a group's interval lies against its break-even rate: wholly below (losing), across
// it (not yet known), wholly above (winning); none without decided trades or payouts.
enum class Mark { none, losing, unknown, winning };
const char* mark_text(Mark m);  // "負け越し", "まだ分からない", "勝ち越し", ""

struct Group {
    std::string key;    // "09", "Mon", "USDJPY", "15S", "HIGH"
    std::string label;  // "09時", "月", or the key
    int order = 0;      // hours and weekdays in their own order, the rest by key
    long long trades = 0, wins = 0, losses = 0, ties = 0, profit = 0;
    // Ties are refunds: neither won nor lost, so the rate is of the decided trades, which is
    // what the break-even rate 1 / payout is the threshold of.
    std::optional<double> rate;  // wins / (wins + losses)
    std::optional<Interval> interval;
    std::optional<double> payout;      // the average of the known payouts
    std::optional<double> break_even;  // 1 / average payout
    Mark mark = Mark::none;

    double payout_sum = 0;
    long long payout_n = 0;
};
// The group a trade falls in, empty (key and label) until it has trades.
Group group_of(const Trade& t, By by);
void add(Group& g, const Trade& t);
void finish(Group& g);  // rate, interval, average payout, break-even and mark

// A run of results in order: the cumulative profit after each, the deepest fall from a peak
// (starting at 0), the longest run of losses (a tie neither extends nor ends it, as for the
// day's losing streak) and the worst day.
struct Curve {
    long long trades = 0, profit = 0;
    std::vector<long long> equity;
    long long max_drawdown = 0;
    int longest_losing = 0;
    std::string worst_day;  // empty without trades
    long long worst_day_profit = 0;
};
struct Step {
    std::string day;
    long long profit = 0;
};
Curve curve(const std::vector<Step>& steps);
// The worst day as shown: "10/19 -1,000円", "—" without one.
std::string worst_day_text(const Curve& c);
nlohmann::ordered_json curve_json(const Curve& c);

struct Report {
    std::string env;  // practice or live
    Group total;
    std::vector<Group> groups;  // in order
    Curve curve;
};
// One report per environment that has trades, practice first.
std::vector<Report> report(const std::vector<Trade>& trades, By by);

// What a report is about, for its heading: family (empty: all), days (absent: all).
struct Scope {
    std::string family;
    std::optional<double> days;
    long long excluded = 0;
};
std::string env_caption(const std::string& env);  // 練習 / 本番
std::string table(const std::vector<Report>& reports, By by, const Scope& scope);
std::string csv(const std::vector<Report>& reports, By by);
std::string json(const std::vector<Report>& reports, By by, const Scope& scope);

}  // namespace belnox::local::stats
