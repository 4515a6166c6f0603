// Pip sizes of the currency pairs.

#include "decision/pips.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace belnox::decision {

std::optional<double> pip_size(std::string_view asset) {
    const std::string code = upper_ascii(asset);
    if (std::find(FX_PAIRS.begin(), FX_PAIRS.end(), code) == FX_PAIRS.end()) return std::nullopt;
    // The yen test runs only after the list check, so every listed pair ending in JPY gets 0.01
    // and the rest 0.0001.
    return ends_with(code, "JPY") ? 0.01 : 0.0001;
}

// Example: to_pips("USDJPY", -0.05) gives -0.05 / 0.01 = -5 pips, sign kept.
std::optional<double> to_pips(std::string_view asset, std::optional<double> diff) {
    const auto pip = pip_size(asset);
    if (!pip || !diff) return std::nullopt;
    return *diff / *pip;
}

}  // namespace belnox::decision
