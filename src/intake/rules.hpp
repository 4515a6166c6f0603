#pragma once
// Translation rules for the alert texts of other makers' indicators. Per indicator the
// user teaches which words mean up and down (and a mark word that tells its alerts from
// others); a row such as "買いシグナル発生 USDJPY M1" then becomes our own alert text
// "MyIndi:USDJPY High 15sec". A rule never guesses: two assets, both directions or none
// give no translation, only a reason.
//
//   AltRule r{.name = "MyIndi", .match = "シグナル"};
//   auto t = to_alert("買いシグナル発生 USDJPY M1", {r});   // t.alert == "MyIndi:USDJPY High
//   15sec"

#include "common/json_store.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::intake {

inline const std::vector<std::string> HIGH_WORDS = {"high", "buy", "call", "up", "long",
                                                    "買",   "上",  "↑",    "▲",  "ロング"};
inline const std::vector<std::string> LOW_WORDS = {"low", "sell", "put", "down", "short",
                                                   "売",  "下",   "↓",   "▼",    "ショート"};

struct AltRule {
    std::string name;              // family name put in front; a rule without one is never used
    std::string match;             // mark: only texts containing it (any case); empty = every text
    std::string duration = "15S";  // duration code written into the translated alert
    std::vector<std::string> high = HIGH_WORDS;
    std::vector<std::string> low = LOW_WORDS;
    bool enabled = true;
    std::string regex;  // optional; replaces word matching (hand-edited files only)
    bool operator==(const AltRule&) const = default;
};

// The stored object: name, match, duration, high, low, enabled, regex, in this order.
ordered_json to_dict(const AltRule& rule);
// A rule from a stored object; a missing or empty word list takes the built-in one.
AltRule from_dict(const ordered_json& obj);

struct Translation {
    std::optional<std::string> alert;  // absent: not translated, see why
    std::optional<AltRule> rule;       // the rule that decided
    std::string why;
};

// Never throws. Rules are tried in list order; the first one that applies decides.
Translation to_alert(std::string_view text, const std::vector<AltRule>& rules);

// Why the rule's regular expression cannot be used, or absent when it can (or has none).
std::optional<std::string> regex_problem(const AltRule& rule);

// "15S" → "15sec", "5m" → "5min"; hour codes and codes outside the duration list → absent.
std::optional<std::string> dur_text(std::string_view code);
// U+FF01…U+FF5E → U+0021…U+007E; every other character (U+3000 too) stays.
std::string zen2han(std::string_view text);
// The one broker asset named in the text ("ＵＳＤＪＰＹｍ 上昇" → USDJPY); none or several →
// absent.
std::optional<std::string> asset_of(std::string_view text);
// "High", "Low", or empty when neither or both kinds of word occur.
std::string side_of(std::string_view text, const std::vector<std::string>& high,
                    const std::vector<std::string>& low);

// kavo_altrules.json in the program folder.
std::filesystem::path rules_path();
// Never throws: a missing, unreadable or malformed file gives an empty list.
std::vector<AltRule> load(const std::filesystem::path& path = rules_path());
// The same, and `read` says why the list is empty: a missing file (a new store), or one
// that cannot be used, with read.why = "★読み方の規則のファイルが読めません: <path>（<reason>）".
std::vector<AltRule> load(const std::filesystem::path& path, StoreRead& read);
// Writes {"ver": 1, "rules": […]}. Refused, and the file left exactly as it is, while a
// store is there that cannot be read: the user's rules in it are repaired by hand, never
// replaced by a save that did not know them.
[[nodiscard]] Saved save(const std::vector<AltRule>& rules,
                         const std::filesystem::path& path = rules_path());

}  // namespace belnox::intake
