#pragma once
// Reading gateway frames. Members of `values` are mostly JSON documents sent as text; a
// value that is missing, empty, null or not a number is absent, never 0.
//
//   auto doc = doc_member(frame["values"], "trade");   // object, or absent
//   auto amount = num_member(*doc, "amount");           // "1000" → 1000.0

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace belnox::broker {

using Json = nlohmann::ordered_json;

// A frame text → its JSON object; absent when it is not JSON or not an object.
std::optional<Json> parse_frame(std::string_view text);

// A member counts as a document when it is already an object or list, or is text that
// begins (after blanks) with '{' or '[' and parses as JSON.
std::optional<Json> doc_member(const Json& obj, std::string_view name);
std::optional<Json> as_doc(const Json& value);

// A JSON number, or decimal text; absent otherwise (booleans and null included).
std::optional<double> num(const Json& value);
std::optional<double> num_member(const Json& obj, std::string_view name);
// Text as it stands, a number as its JSON text; empty for anything else.
std::string text_of(const Json& value);
std::string text_member(const Json& obj, std::string_view name);
// true/false, a number (non-zero) or the texts "true"/"1"; everything else is false.
bool truth_of(const Json& value);
// A whole number (JSON integer or digit text); absent otherwise.
std::optional<long long> int_member(const Json& obj, std::string_view name);
// The first element of a list member that is itself an object, read as a document.
std::optional<Json> first_entry(const Json& obj, std::string_view name);
// A frame's `values` when it is an object, else an empty object; never a copy.
const Json& values_of(const Json& frame);

// {"type":"subscribe","reqId":"<n>","stream":"…"[,"contract":"…"]}
std::string subscribe_frame(long long req_id, std::string_view stream,
                            std::string_view contract = {});

// The first n code points of a text (for log lines that quote a frame or reply).
std::string head(std::string_view text, std::size_t n);

}  // namespace belnox::broker
