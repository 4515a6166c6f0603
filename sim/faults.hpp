#pragma once
// Faults the simulator injects on request, set at start (--faults) and at run time through
// the control endpoint (POST /faults) with the same JSON document:
//
//   {"latency_ms": 50, "call_latency_ms": {"buy": 400}, "buy_errors": [213, 213],
//    "sell_errors": [221], "drop_buy_replies": 1, "buy_replies": ["html_502", "late"],
//    "sell_replies": ["data_null"], "reject_keys": ["<key>"], "accept_keys": ["<key>"],
//    "health_active": false, "ready_delay_ms": 50, "contract_data_limit": 20,
//    "slow_reply_ms": 3000, "clock_offset_ms": -10000, "reset": true}
//
// Members given replace the current setting ("buy_errors", "buy_replies" and the like
// replace their queue; "reject_keys" and "accept_keys" add to and remove from the refused
// set); "reset" first clears everything back to the defaults.
//
// REST:
//   latency_ms, call_latency_ms  wait this long before answering (every call, or by call:
//                                buy, sell, balance, health).
//   buy_errors, sell_errors      each buy (sell) takes the next code of its queue and fails
//                                with it, nothing done; once the queue is empty, calls are
//                                served normally again.
//   drop_buy_replies: N          the next N buys are carried out as usual (an order that
//                                succeeds stands) and then their connection is closed without
//                                a reply, the way a reply lost on the network looks.
//   buy_replies, sell_replies    a queue of reply faults: each buy (sell) is handled as
//                                usual (an order that succeeds stands) and what the client
//                                hears is the next form of the queue:
//                                  "late"        (buy only) answered only once the trade has
//                                                run to its close, a quarter second after the
//                                                close went out on the trades stream;
//                                  "slow"        (buy only) answered slow_reply_ms after the
//                                                trade opened (and showed on the trades
//                                                stream): set it past the client's time limit
//                                                for a reply that never arrives in time;
//                                  "html_502",   a proxy's HTML error page with that status
//                                  "html_504"    instead of the broker's JSON;
//                                  "cut"         the JSON answer's header and half its body
//                                                (Content-Length of the whole), then the
//                                                connection closes;
//                                  "data_null"   {"status":"success","data":null};
//                                  "data_empty"  {"status":"success","data":{}}.
//   Reply faults come on top of the answer, whatever it was (an injected error code too);
//   a call takes at most one of them: a dropped reply first, then a form.
//   slow_reply_ms                how long a "slow" reply waits (default 25000).
//   Buys carried out only after the client gave up: call_latency_ms {"buy": N} with N past
//   the client's time limit (the wait comes before the order is carried out).
//   clock_offset_ms              the broker's clock this far ahead of this machine's
//                                (negative: behind): every time it states, in REST replies
//                                and gateway frames, is shifted by it. -10000 is a PC
//                                whose clock is 10 s fast.
//   reject_keys, accept_keys     keys refused everywhere (REST 401 with error 13; gateway
//                                connections of the key get `unauthorized` and close 1008).
//   health_active                what /v1/trading/health reports as isActive.
//
// Gateway:
//   ready_delay_ms               how long a new connection waits for `ready` (default 50);
//                                frames the client sends before `ready` are ignored, as the
//                                broker's gateway ignores them.
//   contract_data_limit: N       at most N `contract_data` subscriptions per connection; one
//                                more is answered with an `error` frame (reason
//                                `subscription_limit`, its reqId) and not served. 0: no limit
//                                (the default).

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
    std::deque<std::string> buy_replies;
    std::deque<std::string> sell_replies;
    std::set<std::string> rejected_keys;
    bool health_active = true;
    int ready_delay_ms = 50;
    int contract_data_limit = 0;
    int slow_reply_ms = 25000;
    int clock_offset_ms = 0;

    int latency_for(std::string_view call) const;
    // Applies a control document; returns the reason when it is refused (nothing changes).
    [[nodiscard]] std::string apply(const nlohmann::json& doc);
    // The current setting; refused keys appear masked.
    nlohmann::ordered_json to_json() const;
};

// The description the broker sends with an error code.
std::string error_description(int code);

}  // namespace belnox::sim
