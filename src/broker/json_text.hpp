#pragma once
// JSON text → document, as nlohmann's parser reads it, only faster for the plain texts the
// gateway sends (ASCII strings, whole numbers). Anything else goes to nlohmann's parser, so
// every text gives exactly the document (or the refusal) nlohmann gives.
//
//   auto doc = parse_json(R"({"a":"1"})");   // absent when the text is not JSON

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace belnox::broker {

// The whole text as one JSON value; absent when nlohmann's parser refuses it.
std::optional<nlohmann::ordered_json> parse_json(std::string_view text);

// The fast reader alone: absent when the text is outside what it reads (then nlohmann's
// parser decides). Whatever it reads, nlohmann's parser reads to the same document.
std::optional<nlohmann::ordered_json> parse_plain_json(std::string_view text);

}  // namespace belnox::broker
