#pragma once
// What must hold at the broker's side of a campaign, read from the simulator's request log
// (its "trade" and "closed" lines, and the buy requests), whatever the bridges wrote:
//
//   - a family's positions open at once never exceed its `max_open`;
//   - no buy leaves later than its signal's time + `max_age` (plus LATE_BUY_TOLERANCE_SEC);
//   - a family's settled loss of one day never exceeds `day_max_loss` by more than the stakes
//     it may have open at once (`max_open` × amount: one stake where only one is allowed);
//
// each per copy of BELNOX and family, told apart by the amount the family orders.
//
//   auto broken = broker_side(sim.requests(), traders, sent);

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace belnox::testing {

// Seconds a buy may leave after its signal's age limit ran out: the request's way to the
// broker and the log's time stamp.
constexpr double LATE_BUY_TOLERANCE_SEC = 0.5;

// One family of one copy, as its settings stand.
struct Trader {
    std::string name;  // "F2 (second copy)"
    long long amount = 0;
    int max_open = 0;
    double max_age = 0;
    long long day_max_loss = 0;  // 0: no limit
};

// One signal as the campaign sent it: what its order would buy, and when (the monotonic
// clock the request log stamps with, in nanoseconds).
struct Sent {
    std::string family;    // "F1"
    std::string asset;     // "EURJPY"
    std::string side;      // "HIGH" or "LOW"
    std::string duration;  // the contract's duration segment: "15S", "1M", "15M"
    long long mono_ns = 0;
};

// The contract duration segment an alert's duration text asks for: "15sec" → "15S",
// "1min" → "1M", "15min" → "15M".
std::string duration_segment(const std::string& alert_duration);

// `traders` names every (copy, family) by its amount; a family is matched to its signals by
// name, the part of the trader's name before the first blank.
std::vector<std::string> broker_side(const std::vector<nlohmann::json>& requests,
                                     const std::vector<Trader>& traders,
                                     const std::vector<Sent>& sent);

}  // namespace belnox::testing
