#pragma once
// Alert text and contract choice. An alert such as "Kestrel:EURJPY High 15sec" becomes the
// description of the wanted contract; the contract itself is always picked from the rows
// the broker sent, never built from its parts.
//
//   Want w = parse_alert("Kestrel:EURJPY High 15sec", "");   // EURJPY 15S HIGHLOW HIGH
//   auto m = match_contract(contracts, w);                    // "EURJPY|FD|15S|HIGHLOW|HIGH"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// The full JSON header, not json_fwd.hpp: Match holds the chosen row by value, so that a
// caller may keep it after the table's lock is released.
#include <nlohmann/json.hpp>

namespace belnox::decision {

inline constexpr std::array<std::string_view, 21> ASSETS = {
    "AUDJPY", "AUDUSD", "BTCJPY", "CADJPY", "CHFJPY", "ETHJPY", "ETHUSD",
    "EURAUD", "EURGBP", "EURJPY", "EURUSD", "GBPAUD", "GBPJPY", "GBPUSD",
    "NZDJPY", "NZDUSD", "USDCAD", "USDCHF", "USDJPY", "XAUUSD", "XBTUSD"};
inline constexpr std::array<std::string_view, 9> DURATIONS = {"15S", "30S", "1M",  "3M", "5M",
                                                              "15M", "1H",  "22H", "23H"};
inline constexpr std::array<std::string_view, 3> PRODUCTS = {"HIGHLOW", "SPREAD", "TOUCH"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> PRODUCT_ALIAS = {{
    {"FIXEDPAYOUTHL", "SPREAD"},
    {"ONETOUCH", "TOUCH"},
}};
inline constexpr std::array<std::string_view, 2> SELECTIONS = {"HIGH", "LOW"};
// Statuses of rows that can be bought (compared in lower case).
inline constexpr std::array<std::string_view, 2> TRADABLE_STATUS = {"open", "opened"};
// Reference payout multiplier per duration.
inline constexpr std::array<std::pair<std::string_view, double>, 9> MIN_PAYOUT = {{
    {"15S", 1.9},
    {"30S", 1.85},
    {"1M", 1.85},
    {"3M", 1.85},
    {"5M", 1.85},
    {"15M", 1.75},
    {"1H", 1.85},
    {"22H", 1.8},
    {"23H", 1.9},
}};

// Raised by parse_alert; what() is the Japanese reason, starting with "★".
class SignalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The contract an alert asks for.
struct Want {
    std::string signal;         // family name as written
    std::string asset;          // one of ASSETS
    std::string duration;       // one of DURATIONS
    std::string selection;      // HIGH or LOW
    std::string product;        // one of PRODUCTS
    std::optional<double> sig;  // 15-second volatility in pips from "sig=…", TOUCH families
    std::string raw;            // the alert text, trimmed
    bool operator==(const Want&) const = default;
};

// `product` is the family's product setting; empty means HIGHLOW. Throws SignalError.
Want parse_alert(std::string_view text, std::string_view product = {});

// The contract table as the gateway keeps it: an ordered_json object, contract key → row,
// in the order the contracts entered it. nlohmann's ordered map already behaves as the
// choice needs: replacing a row keeps its place, a contract erased and delivered again goes
// to the end. The table's owner passes its object under its own lock (no copy is made).
struct Match {
    std::optional<std::string> name;  // absent: nothing matched, see reason
    nlohmann::ordered_json row;
    std::string reason;
};
[[nodiscard]] Match match_contract(const nlohmann::ordered_json& rows, const Want& want,
                                   bool require_opened = true);

// "USDJPYm", "USDJPY.r", "mEURUSD", "GBPJPY_i" → the broker's asset code, or absent.
std::optional<std::string> strip_suffix(std::string_view sym);
// (60, "sec") → "1M"; (7, "sec") → absent.
std::optional<std::string> duration_code(long long num, std::string_view unit);
// A positive override wins; otherwise MIN_PAYOUT of the duration, 0.0 when unknown.
double payout_floor(std::string_view duration, std::optional<double> override_value = {});

}  // namespace belnox::decision
