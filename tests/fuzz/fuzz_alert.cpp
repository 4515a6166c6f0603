// The alert grammar and the choice of a contract from a small table.
#include "fuzz_target.hpp"

#include "decision/alert.hpp"

#include <nlohmann/json.hpp>

BELNOX_FUZZ_TARGET(alert) {
    using namespace belnox;
    // A fixed table parsed once and shared by every run; its rows differ in status, in the payout
    // field and in a name suffix.
    static const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(R"({
      "EURJPY|FD|15S|HIGHLOW|HIGH": {"name": "EURJPY|FD|15S|HIGHLOW|HIGH", "status": "open",
                                     "payout_multiplier": "1.9"},
      "USDJPY|FD|30S|TOUCH|LOW": {"name": "USDJPY|FD|30S|TOUCH|LOW", "status": "opened"},
      "GBPJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_00_00":
          {"name": "GBPJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_00_00", "status": "open"}})");
    static const char* const PRODUCTS[] = {"", "HIGHLOW", "TOUCH", "SPREAD", "onetouch"};
    if (size == 0) return;
    // The first byte picks both the product and, below, match_contract's flag: byte 7 gives 7 % 5
    // = 2, TOUCH, and 7 & 1 = 1.
    const std::string_view product = PRODUCTS[data[0] % 5];
    const std::string_view text = fuzz::text(data + 1, size - 1);
    (void)decision::strip_suffix(text);
    // Only SignalError counts as a refused alert; any other exception escapes and the fuzzer
    // reports it.
    try {
        const decision::Want w = decision::parse_alert(text, product);
        fuzz::require(!w.asset.empty() && !w.duration.empty(), "a parsed alert names its asset");
        fuzz::require(w.selection == "HIGH" || w.selection == "LOW", "HIGH or LOW");
        (void)decision::match_contract(rows, w, data[0] & 1);
    } catch (const decision::SignalError&) {
    }
}
