#pragma once
// Faults the simulator injects on request, set at start (--faults) and at run time through
// the control endpoint (POST /faults) with the same JSON document:
//
//   {"latency_ms": 50, "call_latency_ms": {"buy": 400}, "buy_errors": [213, 213],
//    "sell_errors": [221], "drop_buy_replies": 1, "reject_keys": ["<key>"],
//    "accept_keys": ["<key>"], "health_active": false, "reset": true}
//
// Members given replace the current setting ("buy_errors" replaces the queue; "reject_keys"
// and "accept_keys" add to and remove from the refused set); "reset" first clears
// everything. Each buy (sell) takes the next code of its queue and fails with it; once the
// queue is empty, calls are served normally again. "drop_buy_replies": N serves the next N
// buys as usual (an order that succeeds stands) and then closes their connection without a
// reply, the way a reply lost on the network looks to the client.

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace belnox::sim {

struct Faults {
    int latency_ms = 0;
    std::map<std::string, int> call_latency_ms;  // by call: buy, sell, balance, health
    std::deque<int> buy_errors;
    std::deque<int> sell_errors;
    int drop_buy_replies = 0;
    std::set<std::string> rejected_keys;
    bool health_active = true;

    int latency_for(std::string_view call) const;
    // Applies a control document; returns the reason when it is refused (nothing changes).
    [[nodiscard]] std::string apply(const nlohmann::json& doc);
    // The current setting; refused keys appear masked.
    nlohmann::ordered_json to_json() const;
};

// The description the broker sends with an error code.
std::string error_description(int code);

}  // namespace belnox::sim
