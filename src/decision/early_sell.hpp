#pragma once
// Early sell: for one open position and one update of it, whether to sell back now (and
// why not, when not); what a failed sell's error code means; and warnings about the
// early-sell settings themselves.
//
//   SellDecision d = decide_sell(reading, cfg, secs_left, &tried);
//   if (d.go) sell(reading.id);   // d.kind is "利確" or "損切"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decision/settings.hpp"

namespace belnox::decision {

// What the rule reads from a trade update; the broker's trade reading fills it.
struct SellReading {
    std::string id;                  // trade id
    bool open = false;               // still running
    bool can_sell = false;           // the broker allows a sell right now
    std::optional<double> sell_pct;  // 100 × sell value ÷ stake; absent when unknown, never 0
};

struct SellDecision {
    bool go = false;            // sell now
    std::string reason;         // always present
    std::optional<double> pct;  // the sell percentage considered
    std::string kind;           // "利確", "損切" or empty
};

// `left`: seconds to expiry, absent when unknown. `tried`: ids of trades already tried,
// or nullptr when the caller keeps no such set.
[[nodiscard]] SellDecision decide_sell(const SellReading& d, const Record& cfg,
                                       std::optional<double> left,
                                       const std::set<std::string>* tried = nullptr);

// Broker error codes of a failed sell.
inline constexpr std::array<long long, 2> SELL_GIVEUP{221, 222};  // already sold, no such trade
inline constexpr std::array<long long, 2> SELL_LATER{215, 201};   // not now, sell failed

// "giveup", "later" or "unknown". Text is read as a whole number (blanks around allowed).
std::string sell_error_action(std::optional<long long> code);
std::string sell_error_action(std::string_view code);

// Warnings about the early-sell settings (nothing is blocked). `entry_pct` is the sell
// percentage measured right after an entry; the payout multiplier is read from the
// record's "_payout" entry when the caller put one there.
std::vector<std::string> entry_guard(const Record& cfg, std::optional<double> entry_pct);

}  // namespace belnox::decision
