#pragma once
// Pips of the currency pairs. One place for the decision engine, the slippage gate and the
// broker's strike readers, so that a price difference means the same number of pips
// everywhere.
//
//   pip_size("USDJPY");             // 0.01
//   to_pips("EURUSD", 0.00002);     // 0.2
//   pip_size("XAUUSD");             // absent: gold and crypto have no pips

#include <array>
#include <optional>
#include <string_view>

namespace belnox::decision {

// The currency pairs for which pips are defined.
inline constexpr std::array<std::string_view, 16> FX_PAIRS = {
    "AUDJPY", "AUDUSD", "CADJPY", "CHFJPY", "EURAUD", "EURGBP", "EURJPY", "EURUSD",
    "GBPAUD", "GBPJPY", "GBPUSD", "NZDJPY", "NZDUSD", "USDCAD", "USDCHF", "USDJPY"};

// 0.01 for the yen pairs, 0.0001 for the other pairs of FX_PAIRS (any letter case);
// absent for every other asset, also for crypto codes that end in JPY.
std::optional<double> pip_size(std::string_view asset);
// A price difference in pips, sign kept; absent when the difference or the pip size is.
std::optional<double> to_pips(std::string_view asset, std::optional<double> diff);

}  // namespace belnox::decision
