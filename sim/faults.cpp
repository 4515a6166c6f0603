/*
 * Validates and applies the fault control document in two passes. Every member is first checked
 * for name and shape, and only when all pass are the settings changed, so a refused document
 * leaves the faults as they were. The helper predicates hold the range each member accepts.
 * latency_for picks a call's wait, to_json reports the setting, and error_description gives the
 * text sent with an injected code.
 */
#include "sim/faults.hpp"

#include "sim/keys.hpp"

#include <cstdlib>

namespace belnox::sim {
namespace {

// The calls call_latency_ms may name, and every top-level member apply accepts; any other name
// refuses the whole document.
const std::set<std::string> CALLS = {"buy", "sell", "balance", "health"};
const std::set<std::string> MEMBERS = {
    "latency_ms",     "call_latency_ms",     "buy_errors",    "sell_errors",     "drop_buy_replies",
    "buy_replies",    "sell_replies",        "reject_keys",   "accept_keys",     "health_active",
    "ready_delay_ms", "contract_data_limit", "slow_reply_ms", "clock_offset_ms", "reset"};
// Forms of a reply that is not the broker's answer (faults.hpp); "late" only for a buy, whose
// trade runs to a close.
const std::set<std::string> SELL_REPLY_FORMS = {"html_502", "html_504", "cut", "data_null",
                                                "data_empty"};

// An integer from 0 to 600000 inclusive; 50.0 or -1 fail.
bool whole_ms(const nlohmann::json& v) {
    return v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 600000;
}

// Every element an integer from 1 to 99999; an empty array passes, and applying it empties the
// queue.
bool code_list(const nlohmann::json& v) {
    if (!v.is_array()) return false;
    for (const auto& c : v) {
        if (!c.is_number_integer() || c.get<long long>() <= 0 || c.get<long long>() > 99999) {
            return false;
        }
    }
    return true;
}

// The sell forms are allowed in both queues; "late" and "slow" only when buy is set, so
// sell_replies ["late"] is refused.
bool reply_forms(const nlohmann::json& v, bool buy) {
    if (!v.is_array()) return false;
    for (const auto& f : v) {
        if (!f.is_string()) return false;
        const auto form = f.get<std::string>();
        if (!SELL_REPLY_FORMS.count(form) && !(buy && (form == "late" || form == "slow")))
            return false;
    }
    return true;
}

bool count_upto(const nlohmann::json& v, long long most) {
    return v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= most;
}

// Non-empty strings only; an empty array passes and applying it changes nothing.
bool text_list(const nlohmann::json& v) {
    if (!v.is_array()) return false;
    for (const auto& k : v) {
        if (!k.is_string() || k.get<std::string>().empty()) return false;
    }
    return true;
}

}  // namespace

// A per-call entry wins even when it is 0: with latency_ms 50 and {"buy": 400}, buy waits 400 and
// sell 50.
int Faults::latency_for(std::string_view call) const {
    auto it = call_latency_ms.find(std::string(call));
    return it != call_latency_ms.end() ? it->second : latency_ms;
}

std::string Faults::apply(const nlohmann::json& doc) {
    if (!doc.is_object()) return "障害設定は JSON のオブジェクトで送ってください";
    for (const auto& [name, value] : doc.items()) {
        if (!MEMBERS.count(name)) return "知らない項目です: " + name;
        bool ok = true;
        if (name == "latency_ms") ok = whole_ms(value);
        if (name == "drop_buy_replies") ok = count_upto(value, 1000);
        if (name == "ready_delay_ms") ok = count_upto(value, 60000);
        if (name == "slow_reply_ms") ok = whole_ms(value);
        if (name == "clock_offset_ms")
            ok = value.is_number_integer() && std::abs(value.get<long long>()) <= 86'400'000;
        if (name == "contract_data_limit") ok = count_upto(value, 100000);
        if (name == "buy_replies" || name == "sell_replies") {
            ok = reply_forms(value, name == "buy_replies");
        }
        // Each entry must name a known call and carry a whole_ms value; once one fails, ok stays
        // false.
        if (name == "call_latency_ms") {
            ok = value.is_object();
            for (const auto& [call, ms] : value.items())
                ok = ok && CALLS.count(call) && whole_ms(ms);
        }
        if (name == "buy_errors" || name == "sell_errors") ok = code_list(value);
        if (name == "reject_keys" || name == "accept_keys") ok = text_list(value);
        if (name == "health_active" || name == "reset") ok = value.is_boolean();
        if (!ok) return "値の形が違います: " + name;
    }
    // Reset runs before the other members, so {"reset": true, "latency_ms": 50} leaves the
    // defaults except latency 50. "reset": false is accepted and does nothing.
    if (doc.value("reset", false)) *this = Faults{};
    if (doc.contains("latency_ms")) latency_ms = doc["latency_ms"].get<int>();
    if (doc.contains("call_latency_ms")) {
        // The map is replaced, not merged: {"call_latency_ms": {}} removes every per-call wait.
        call_latency_ms.clear();
        for (const auto& [call, ms] : doc["call_latency_ms"].items()) {
            call_latency_ms[call] = ms.get<int>();
        }
    }
    if (doc.contains("buy_errors"))
        buy_errors.assign(doc["buy_errors"].begin(), doc["buy_errors"].end());
    if (doc.contains("sell_errors")) {
        sell_errors.assign(doc["sell_errors"].begin(), doc["sell_errors"].end());
    }
    if (doc.contains("reject_keys")) {
        // Rejected keys are added to the set, so keys refused earlier stay refused.
        for (const auto& k : doc["reject_keys"]) rejected_keys.insert(k.get<std::string>());
    }
    if (doc.contains("accept_keys")) {
        // Accepting runs after rejecting, so a key in both lists ends accepted; a key not in the
        // set is ignored.
        for (const auto& k : doc["accept_keys"]) rejected_keys.erase(k.get<std::string>());
    }
    if (doc.contains("drop_buy_replies")) drop_buy_replies = doc["drop_buy_replies"].get<int>();
    for (auto [name, queue] :
         {std::pair{"buy_replies", &buy_replies}, std::pair{"sell_replies", &sell_replies}}) {
        if (!doc.contains(name)) continue;
        queue->clear();
        for (const auto& form : doc[name]) queue->push_back(form.get<std::string>());
    }
    if (doc.contains("ready_delay_ms")) ready_delay_ms = doc["ready_delay_ms"].get<int>();
    if (doc.contains("contract_data_limit")) {
        contract_data_limit = doc["contract_data_limit"].get<int>();
    }
    if (doc.contains("health_active")) health_active = doc["health_active"].get<bool>();
    if (doc.contains("slow_reply_ms")) slow_reply_ms = doc["slow_reply_ms"].get<int>();
    if (doc.contains("clock_offset_ms")) clock_offset_ms = doc["clock_offset_ms"].get<int>();
    return {};
}

nlohmann::ordered_json Faults::to_json() const {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    // Keys are masked here, so the state report shows no refused key whole; reset is not reported.
    for (const auto& k : rejected_keys) keys.push_back(masked(k));
    return {{"latency_ms", latency_ms},
            {"call_latency_ms", call_latency_ms},
            {"buy_errors", buy_errors},
            {"sell_errors", sell_errors},
            {"drop_buy_replies", drop_buy_replies},
            {"buy_replies", buy_replies},
            {"sell_replies", sell_replies},
            {"reject_keys", keys},
            {"health_active", health_active},
            {"ready_delay_ms", ready_delay_ms},
            {"contract_data_limit", contract_data_limit},
            {"slow_reply_ms", slow_reply_ms},
            {"clock_offset_ms", clock_offset_ms}};
}

// Codes without their own text, including any the control document allows but this switch omits,
// get the generic description.
std::string error_description(int code) {
    switch (code) {
        case 13:
            return "the account is not allowed to trade";
        case 103:
            return "order_properties.strike is required for limit orders";
        case 209:
            return "amount is below the minimum of 1000 JPY";
        case 213:
            return "the price has changed, please retry";
        case 214:
            return "the trading server is busy, please retry";
        case 219:
            return "trading is temporarily unavailable, please retry";
        case 221:
            return "trade is already closed";
        case 222:
            return "trade not found";
        case 227:
            return "too many requests, please retry";
        default:
            return "injected error";
    }
}

}  // namespace belnox::sim
