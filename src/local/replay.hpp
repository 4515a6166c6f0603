#pragma once
// "What if": one family's settled trades replayed in time order under other settings, with
// the decision module's own gates (hours, weekdays, pairs, the day's and week's limits and
// the losing-streak lock, max_open, the cool-down) and its stake rule. Each trade keeps its
// recorded result and payout; the replay only removes trades and changes stakes (a profit
// scales with its stake). Signals that were skipped have no result and cannot be replayed.
// It reads nothing and writes nothing: the caller hands it the trades.
//
//   replay::Plan plan{cfgs.at("Kestrel")};
//   if (auto why = replay::set(plan, "hours=09:00-17:00")) fail(*why);
//   auto r = replay::run(trades_of_one_env, plan);   // r.actual, r.replayed, r.removed

#include "decision/settings.hpp"
#include "local/stats.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::local::replay {

struct Plan {
    decision::Record cfg;  // the family's settings with the changes laid over them
    // Directions kept ("HIGH", "LOW", "HIGH,LOW"); empty: both. Not a family setting: the
    // replay alone filters by it.
    std::string sides;
    // The balance before the first trade; it then moves with the replayed stakes and results.
    // Needed by a percentage stake and by balance_floor.
    std::optional<double> balance;
    std::vector<std::string> changed;  // the keys set, in order
};

// "key=value": a family setting (checked as the settings pane checks it) or "sides".
// The Japanese reason when the key is unknown or the value refused.
std::optional<std::string> set(Plan& plan, std::string_view assignment);
// Why the plan cannot run as it stands: a percentage stake or a balance floor without a
// balance.
std::optional<std::string> needs(const Plan& plan);

struct Kept {
    stats::Trade trade;
    long long stake = 0;   // replayed
    long long profit = 0;  // the recorded profit scaled to the replayed stake
    std::string note;      // the stake rule's note
};
struct Removed {
    stats::Trade trade;
    std::string reason;
};
struct Result {
    stats::Curve actual, replayed;
    std::vector<Kept> kept;
    std::vector<Removed> removed;
    long long resized = 0;  // kept trades whose stake changed
};

// One family's settled trades of one environment, oldest first (stats::settled).
Result run(const std::vector<stats::Trade>& trades, const Plan& plan);

std::string table(const Result& r, const Plan& plan, const std::string& family,
                  const std::string& env);
std::string json(const std::vector<std::pair<std::string, Result>>& by_env, const Plan& plan,
                 const std::string& family);

}  // namespace belnox::local::replay
