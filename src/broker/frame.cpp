/*
 * Helpers that read gateway frames defensively. Each reader checks the kind of the JSON value
 * first and turns a wrong kind into an absent result, empty text or false instead of throwing.
 * doc_member and first_entry go through as_doc, so nested documents sent as strings are parsed on
 * demand. subscribe_frame and head build outgoing text and log excerpts.
 */
#include "broker/frame.hpp"

#include "broker/json_text.hpp"
#include "common/text.hpp"

#include <cmath>

namespace belnox::broker {

std::optional<Json> parse_frame(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

std::optional<Json> as_doc(const Json& value) {
    // Objects and arrays are copied. A string is parsed only when its first non-blank character is
    // '{' or '[', so "42", an empty string or blank text are absent without a parse.
    if (value.is_object() || value.is_array()) return value;
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (s[first] != '{' && s[first] != '[')) return std::nullopt;
    return parse_json(s);
}

std::optional<Json> doc_member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    return as_doc(*it);
}

std::optional<double> num(const Json& value) {
    if (value.is_number()) {
        double v = value.get<double>();
        // A JSON number that is not finite is absent rather than passed on.
        if (std::isfinite(v)) return v;
        return std::nullopt;
    }
    if (value.is_string()) return parse_number(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> num_member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    return it == obj.end() ? std::nullopt : num(*it);
}

std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Numbers use their JSON text: 42 gives "42" and 1.5 gives "1.5".
    if (value.is_number()) return value.dump();
    return {};
}

std::string text_member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return {};
    auto it = obj.find(name);
    return it == obj.end() ? std::string() : text_of(*it);
}

bool truth_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        // Trimmed and lowercased first, so " TRUE " is true while "yes" or "2" is false.
        auto t = lower_ascii(trim(value.get_ref<const std::string&>()));
        return t == "true" || t == "1";
    }
    return false;
}

std::optional<long long> int_member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    // A JSON number with a fraction part, such as 3.0, is not an integer here and gives absent.
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_string()) return parse_int(it->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<Json> first_entry(const Json& obj, std::string_view name) {
    auto list = doc_member(obj, name);
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    // doc_member returned its own copy, so the first element can be moved out without touching
    // obj.
    Json& first = (*list)[0];
    if (!first.is_object()) return std::nullopt;
    return std::move(first);
}

const Json& values_of(const Json& frame) {
    // Static, so a reference to it stays valid; otherwise the result points into frame and is
    // valid only as long as frame.
    static const Json empty = Json::object();
    if (!frame.is_object()) return empty;
    auto it = frame.find("values");
    return it != frame.end() && it->is_object() ? *it : empty;
}

std::string subscribe_frame(long long req_id, std::string_view stream, std::string_view contract) {
    Json f = {{"type", "subscribe"}, {"reqId", std::to_string(req_id)}, {"stream", stream}};
    if (!contract.empty()) f["contract"] = contract;
    // Compact output in insertion order; invalid UTF-8 in stream or contract is replaced instead
    // of throwing. For example, 7 and "ticks" give
    // {"type":"subscribe","reqId":"7","stream":"ticks"}.
    return f.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string head(std::string_view text, std::size_t n) {
    // Counts code points, not bytes, so a multi-byte character is never cut in half.
    auto cps = to_u32(text);
    if (cps.size() > n) cps.resize(n);
    return to_utf8(cps);
}

}  // namespace belnox::broker
