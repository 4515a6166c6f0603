/*
 * Replays the simulator's request log in order to check each trader's limits at the broker's side.
 * Positions are tied to a trader by the amount ordered, and "closed" lines to the trader who
 * opened them. Open positions are counted to find each trader's peak, settled losses are summed
 * per trader and local day, and each buy request's time is compared with the newest matching
 * signal sent. The findings come back as report lines.
 */
#include "faults/broker_side.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace belnox::testing {
namespace {

using Json = nlohmann::json;

// Takes a number or a numeric string; other strings give what atoll gives (0 when no digits lead),
// and other JSON types give 0.
long long number(const Json& v) {
    if (v.is_number()) return v.get<long long>();
    if (v.is_string()) return std::atoll(v.get_ref<const std::string&>().c_str());
    return 0;
}

// With no blank in the name, the whole name is the family.
std::string family_of(const Trader& t) { return t.name.substr(0, t.name.find(' ')); }

// "12:34:56" of a log line, for the report.
std::string clock_of(const Json& line) {
    // Returns "?" when the line's time is missing or does not parse.
    const auto at = parse_iso_utc(line.value("time", ""));
    return at ? local_hms(*at) : std::string("?");
}

}  // namespace

// Only the "sec" and "min" endings are rewritten: "15sec" gives "15S", and any other text, such as
// "1h", is returned unchanged.
std::string duration_segment(const std::string& alert_duration) {
    if (alert_duration.ends_with("sec"))
        return alert_duration.substr(0, alert_duration.size() - 3) + "S";
    if (alert_duration.ends_with("min"))
        return alert_duration.substr(0, alert_duration.size() - 3) + "M";
    return alert_duration;
}

std::vector<std::string> broker_side(const std::vector<Json>& requests,
                                     const std::vector<Trader>& traders,
                                     const std::vector<Sent>& sent) {
    std::vector<std::string> broken;
    std::map<long long, const Trader*> by_amount;
    // Traders sharing an amount cannot be told apart; the later one in `traders` keeps the key.
    for (const auto& t : traders) by_amount[t.amount] = &t;

    // Positions open at once, in the order the broker opened and closed them.
    std::map<long long, const Trader*> whose;  // trade → trader
    std::map<const Trader*, int> open, worst;
    std::map<const Trader*, std::string> worst_at;
    // Settled losses by trader and local day.
    std::map<std::pair<const Trader*, std::string>, long long> lost;
    // Signals by what their order buys, in the order they were sent.
    std::map<std::tuple<std::string, std::string, std::string, std::string>, std::vector<long long>>
        signals;
    for (const auto& s : sent)
        signals[{s.family, s.asset, s.side, s.duration}].push_back(s.mono_ns);
    // Sorted so that `upper_bound` below can find the newest signal sent before a buy.
    for (auto& [what, times] : signals) std::sort(times.begin(), times.end());
    std::set<const Trader*> late_said;

    for (const auto& line : requests) {
        if (!line.is_object()) continue;
        const std::string kind = line.value("kind", "");
        if (kind == "trade") {
            // A trade at an amount no trader orders is left out of every check.
            auto it = by_amount.find(number(line.value("amount", Json())));
            if (it == by_amount.end()) continue;
            const Trader* t = it->second;
            whose[number(line.value("trade", Json()))] = t;
            // Each new high of positions open at once is kept with the clock time at which it was
            // reached.
            if (++open[t] > worst[t]) {
                worst[t] = open[t];
                worst_at[t] = clock_of(line);
            }
        } else if (kind == "closed") {
            auto it = whose.find(number(line.value("trade", Json())));
            if (it == whose.end()) continue;
            const Trader* t = it->second;
            --open[t];
            // Loss is stake minus payout; only positive losses with a parseable time count, added
            // to the local day of the close.
            const long long loss =
                number(line.value("amount", Json())) - number(line.value("income", Json()));
            const auto at = parse_iso_utc(line.value("time", ""));
            if (loss > 0 && at) lost[{t, local_date_iso(*at)}] += loss;
            whose.erase(it);
        } else if (kind == "rest" && line.value("path", "") == "/v1/trading/buy") {
            const Json body = line.value("body", Json::object());
            if (!body.is_object()) continue;
            auto it = by_amount.find(number(body.value("amount", Json())));
            // At most one late buy is reported per trader.
            if (it == by_amount.end() || late_said.count(it->second)) continue;
            const Trader* t = it->second;
            const auto parts = split(body.value("contract", ""), '|');
            if (parts.size() < 5) continue;
            const long long at = line.value("mono_ns", 0LL);
            // The contract splits as asset|…|duration|…|side, e.g. "EURJPY|FD|15S|HIGHLOW|HIGH"
            // gives asset EURJPY, duration 15S and side HIGH, the same keys `sent` uses.
            const auto& times = signals[{family_of(*t), parts[0], parts[4], parts[2]}];
            // The newest signal of its kind sent before the buy left.
            auto after = std::upper_bound(times.begin(), times.end(), at);
            const double age =
                after == times.begin() ? 1e9 : static_cast<double>(at - *std::prev(after)) / 1e9;
            if (age > t->max_age + LATE_BUY_TOLERANCE_SEC) {
                late_said.insert(t);
                broken.push_back(format(
                    "%s: a buy of %s left at %s, %.1f s after the newest signal it can be for "
                    "(age limit %.1f s)",
                    t->name, body.value("contract", ""), clock_of(line), age > 1e8 ? -1.0 : age,
                    t->max_age));
            }
        }
    }
    for (const auto& [t, n] : worst)
        if (n > t->max_open)
            broken.push_back(format("%s: %d positions open at once at %s (max_open %d)", t->name, n,
                                    worst_at[t], t->max_open));
    for (const auto& [key, loss] : lost) {
        const auto& [t, day] = key;
        // Each open stake may still settle after the limit is reached, e.g. day_max_loss 3000 with
        // max_open 1 and amount 1200 gives a bound of 4200.
        const long long bound = t->day_max_loss + t->max_open * t->amount;
        if (t->day_max_loss > 0 && loss > bound)
            broken.push_back(
                format("%s: lost %s yen on %s (day_max_loss %s, at most %s with the "
                       "stakes it may have open)",
                       t->name, yen(loss), day, yen(t->day_max_loss), yen(bound)));
    }
    return broken;
}

}  // namespace belnox::testing
