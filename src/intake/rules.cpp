/*
 * Turns free-form alert lines into the program's own alert text using user-taught rules, and loads
 * and saves those rules as JSON. to_alert tries the rules in order. A rule is passed over when it
 * is disabled, has no name, lacks its mark, or its regex finds nothing. The first rule that gets
 * past these tests decides, either through the named regex groups sym, side and dur, or through
 * asset_of, side_of and the rule's duration. An undecided part gives a refusal with a reason
 * instead of trying later rules. The readers behind from_dict tolerate hand-edited values, and
 * save reads the store first so a file that cannot be read is not overwritten.
 */
#include "intake/rules.hpp"

#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "decision/alert.hpp"
#include "intake/regex.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <set>

namespace belnox::intake {
namespace {

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Python's str.capitalize: first character upper, the rest lower.
std::string capitalize(std::string_view s) {
    // Works on code points so a multi-byte first character is upper-cased whole; for example,
    // "sELL" becomes "Sell".
    auto u = to_u32(s);
    for (std::size_t i = 0; i < u.size(); ++i) {
        auto c = static_cast<utf8proc_int32_t>(u[i]);
        u[i] = static_cast<char32_t>(i == 0 ? utf8proc_toupper(c) : utf8proc_tolower(c));
    }
    return to_utf8(u);
}

// Only the eight listed words map to High or Low. Anything else comes back capitalized, for
// example "long" becomes "Long", or "" stays empty, and to_alert then refuses it.
std::string side_word(std::string_view group) {
    static const std::set<std::string> ups = {"buy", "call", "up", "high"};
    static const std::set<std::string> downs = {"sell", "put", "down", "low"};
    std::string l = lower(group);
    if (ups.count(l)) return "High";
    if (downs.count(l)) return "Low";
    return capitalize(group);
}

// A key holding no strings, such as an empty list or numbers, leaves out empty, so the built-in
// list is used instead.
std::vector<std::string> words_of(const ordered_json& obj, const char* key,
                                  const std::vector<std::string>& builtin) {
    std::vector<std::string> out;
    auto it = obj.find(key);
    if (it != obj.end()) {
        if (it->is_string()) {
            // A hand-edited file may hold one word instead of a list.
            out.push_back(it->get<std::string>());
        } else if (it->is_array()) {
            for (const auto& w : *it)
                if (w.is_string()) out.push_back(w.get<std::string>());
        }
    }
    return out.empty() ? builtin : out;
}

// Non-string values such as numbers or null fall back exactly like a missing key.
std::string text_of(const ordered_json& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A missing key means enabled. For example, 0 or " Off " gives false, while 2 or "yes" gives true;
// any other type (null, arrays, objects) gives false.
bool flag_of(const ordered_json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) {
        // "false" written by hand means off, not a non-empty (true) text.
        std::string v = lower_ascii(trim(it->get<std::string>()));
        return !(v.empty() || v == "false" || v == "0" || v == "off" || v == "no");
    }
    return false;  // null
}

// alert and rule stay empty; only the reason is filled in.
Translation refuse(std::string why) { return {std::nullopt, std::nullopt, std::move(why)}; }

}  // namespace

// ordered_json keeps insertion order, so the stored object lists the keys in the order they are
// assigned here.
ordered_json to_dict(const AltRule& r) {
    ordered_json o = ordered_json::object();
    o["name"] = r.name;
    o["match"] = r.match;
    o["duration"] = r.duration;
    o["high"] = r.high;
    o["low"] = r.low;
    o["enabled"] = r.enabled;
    o["regex"] = r.regex;
    return o;
}

// Non-object input yields a default rule with no name, which to_alert skips.
AltRule from_dict(const ordered_json& obj) {
    AltRule r;
    if (!obj.is_object()) return r;
    r.name = text_of(obj, "name", "");
    r.match = text_of(obj, "match", "");
    r.duration = text_of(obj, "duration", "15S");
    r.high = words_of(obj, "high", HIGH_WORDS);
    r.low = words_of(obj, "low", LOW_WORDS);
    r.enabled = flag_of(obj, "enabled");
    r.regex = text_of(obj, "regex", "");
    return r;
}

// Example: "5m" upper-cases to "5M", giving unit M and digits "5", and returns "5min" only if "5M"
// is in decision::DURATIONS. "1H" fails the unit test and "S" fails the size test.
std::optional<std::string> dur_text(std::string_view code) {
    std::string c = upper_ascii(code);
    if (c.size() < 2) return std::nullopt;
    char unit = c.back();
    std::string digits = c.substr(0, c.size() - 1);
    if ((unit != 'S' && unit != 'M') ||
        !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
        return std::nullopt;
    if (std::find(decision::DURATIONS.begin(), decision::DURATIONS.end(), c) ==
        decision::DURATIONS.end())
        return std::nullopt;
    return digits + (unit == 'S' ? "sec" : "min");
}

// Full-width forms sit exactly 0xFEE0 above ASCII; for example, U+FF35 minus 0xFEE0 gives U+0055
// 'U'.
std::string zen2han(std::string_view text) {
    auto u = to_u32(text);
    for (auto& c : u)
        if (c >= U'\uFF01' && c <= U'\uFF5E') c -= 0xFEE0;
    return to_utf8(u);
}

// After upper-casing, every character outside A–Z becomes a space, so digits and kana split words:
// "USDJPY M1" yields the words USDJPY and M. The set removes duplicates, so one asset named twice
// still counts once.
std::optional<std::string> asset_of(std::string_view text) {
    auto u = to_u32(zen2han(text));
    std::string words;
    for (char32_t c : u) {
        c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
        words += (c >= U'A' && c <= U'Z') ? static_cast<char>(c) : ' ';
    }
    std::set<std::string> found;
    for (const auto& w : split(words, ' '))
        if (!w.empty())
            if (auto a = decision::strip_suffix(w)) found.insert(*a);
    if (found.size() != 1) return std::nullopt;
    return *found.begin();
}

std::string side_of(std::string_view text, const std::vector<std::string>& high,
                    const std::vector<std::string>& low) {
    // Both sides are lower-cased and matched as substrings, so "buy" also hits inside "buyer".
    // Empty words are skipped because they would match every text.
    std::string t = lower(text);
    auto any = [&](const std::vector<std::string>& words) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
            return !w.empty() && contains(t, lower(w));
        });
    };
    bool up = any(high), down = any(low);
    if (up == down) return {};  // both or neither: never guess a direction
    return up ? "High" : "Low";
}

// Compiled with caseless, as in to_alert, so the verdict matches real use.
std::optional<std::string> regex_problem(const AltRule& rule) {
    if (rule.regex.empty()) return std::nullopt;
    Regex re(rule.regex, Regex::caseless);
    if (re.ok()) return std::nullopt;
    return belnox::format("★規則「%s」の正規表現が正しくありません: %s", rule.name, re.error());
}

Translation to_alert(std::string_view text, const std::vector<AltRule>& rules) {
    // Matching needs valid UTF-8; a bad byte becomes U+FFFD like everywhere else.
    std::string t = trim(text);
    if (t.empty()) return refuse("空の行です");
    // Lower-cased once, for the mark test only; the regex and word matching see t.
    std::string lt = lower(t);
    for (const auto& rule : rules) {
        if (!rule.enabled || rule.name.empty()) continue;
        // The mark is a case-insensitive substring test; an empty mark lets every line through.
        if (!rule.match.empty() && !contains(lt, lower(rule.match))) continue;

        std::optional<std::string> asset, dur;
        std::string side;
        if (!rule.regex.empty()) {
            // The pattern is compiled for each rule on each line. A compile error ends the whole
            // translation rather than moving on to later rules.
            Regex re(rule.regex, Regex::caseless);
            // regex_problem recompiles the same non-empty pattern with the same option, so here it
            // returns a value.
            if (!re.ok()) return refuse(*regex_problem(rule));
            auto found = re.search(t);
            if (found.failed)
                return refuse(
                    belnox::format("★規則「%s」の正規表現が複雑すぎて判定できません", rule.name));
            // Only a plain no-match moves on to the next rule.
            if (!found.matched) continue;
            // Missing or unset groups become "". A non-empty dur group overrides the rule's
            // duration.
            asset = decision::strip_suffix(re.group(found, t, "sym").value_or(""));
            side = side_word(re.group(found, t, "side").value_or(""));
            std::string d = re.group(found, t, "dur").value_or("");
            dur = dur_text(d.empty() ? rule.duration : d);
        } else {
            asset = asset_of(t);
            side = side_of(t, rule.high, rule.low);
            dur = dur_text(rule.duration);
        }

        // Checks run in the order asset, side, duration, and the first one missing names the
        // reason.
        if (!asset)
            return refuse(belnox::format("銘柄が1つに決まりません（%s）", first_chars(t, 50)));
        if (side != "High" && side != "Low")
            return refuse(belnox::format("向きが決まりません（%s）", first_chars(t, 50)));
        if (!dur)
            return refuse(belnox::format("満期の決め方が正しくありません（%s）", rule.duration));
        // Example: rule MyIndi, asset USDJPY, side High and duration "15S" give "MyIndi:USDJPY
        // High 15sec".
        return {rule.name + ":" + *asset + " " + side + " " + *dur, rule, {}};
    }
    // Reached with an empty rule list, or when every rule was passed over.
    return refuse("当てはまる規則がありません");
}

std::filesystem::path rules_path() { return folders::data({"kavo_altrules.json"}); }

std::vector<AltRule> load(const std::filesystem::path& path) {
    StoreRead ignored;
    return load(path, ignored);
}

std::vector<AltRule> load(const std::filesystem::path& path, StoreRead& read) {
    auto doc = read_json(path, read);
    auto refuse = [&](const std::string& why) {
        read.why =
            belnox::format("★読み方の規則のファイルが読めません: %s（%s）", path_text(path), why);
        return std::vector<AltRule>{};
    };
    // With no document, an unreadable file refuses with its reason; otherwise an empty list is
    // returned with read left as read_json set it.
    if (!doc) return read.unreadable() ? refuse(read.why) : std::vector<AltRule>{};
    if (!doc->is_object()) return refuse("中身の形が違います（{\"rules\": […]} ではありません）");
    auto it = doc->find("rules");
    // A missing or null rules key counts as an empty store, not an error.
    if (it == doc->end() || it->is_null()) return {};
    if (!it->is_array()) return refuse("中身の形が違います（rules が一覧ではありません）");
    std::vector<AltRule> out;
    for (const auto& r : *it) {
        // One non-object entry rejects the whole file, so a partly understood list is never
        // returned.
        if (!r.is_object()) return refuse("中身の形が違います（規則ではないものが入っています）");
        out.push_back(from_dict(r));
    }
    return out;
}

Saved save(const std::vector<AltRule>& rules, const std::filesystem::path& path) {
    StoreRead before;
    // Loaded only to learn whether the existing file is unreadable; the rules it holds are
    // discarded.
    load(path, before);
    if (before.unreadable())
        return {false, before.why +
                           "。上書きすると中の規則が失われるので保存しません。"
                           "ファイルを直すか別の場所へ移してから保存してください"};
    ordered_json doc = ordered_json::object();
    // load never reads ver; it is only written.
    doc["ver"] = 1;
    doc["rules"] = ordered_json::array();
    for (const auto& r : rules) doc["rules"].push_back(to_dict(r));
    if (!write_json_atomic(path, doc))
        return {false, belnox::format("★読み方の規則のファイルを書けません: %s", path_text(path))};
    return {true, {}};
}

}  // namespace belnox::intake
