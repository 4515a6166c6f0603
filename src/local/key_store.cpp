/*
 * Keeps one broker API key per environment, each sealed with platform::seal, base64-encoded and
 * stored in a JSON object next to the run settings. save_keys reads the current store first,
 * updates only the key members it was given, rewrites every setting in DEFAULTS order after
 * clamping, then writes the file atomically. load_keys and load go through read_store, which turns
 * a missing or unusable file into an empty object, so they return empty keys and default settings.
 * Stored settings pass through from_json and clamp_check, and a value that is refused falls back
 * to its default rather than to the nearest bound. key_kind tells a practice key from a live one
 * by the issuer found in the key's second dot-separated part.
 */
#include "local/key_store.hpp"

#include "common/base64.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "platform/seal.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace belnox::local::keys {
namespace {

// Each environment paired with the member that holds its sealed key; both save_keys and load_keys
// walk it in this order.
const std::vector<std::pair<std::string, std::string>> KEYS_KEY{{"practice", "key_demo_dpapi"},
                                                                {"live", "key_live_dpapi"}};

struct Bounds {
    Setting low, high;
};

// Only these five names are range-checked; autostart and any other name pass clamp_check
// unchanged.
const std::map<std::string, Bounds>& RANGES() {
    static const std::map<std::string, Bounds> r{
        {"amount", {1000LL, 1000000LL}}, {"poll", {0.01, 5.0}},     {"max_age", {0.5, 600.0}},
        {"max_per_sec", {1LL, 20LL}},    {"max_open", {1LL, 50LL}},
    };
    return r;
}

// A bool counts as 1 or 0, so save_keys can test autostart with != 0.
double as_double(const Setting& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    return std::get<double>(v);
}

// An integer bound prints as digits, so amount's 1000LL gives "1000"; a double bound such as
// poll's 0.01 goes through decimal_text.
std::string bound_text(const Setting& v) {
    if (auto i = std::get_if<long long>(&v)) return std::to_string(*i);
    return decimal_text(as_double(v));
}

// A name not in DEFAULTS gives false.
Setting default_of(const std::string& name) {
    for (const auto& [k, v] : DEFAULTS)
        if (k == name) return v;
    return false;
}

// The integer test comes first so a stored 1000 stays long long. A string is accepted when
// parse_number reads it, so "0.05" works. Null, arrays and objects give nullopt, which the callers
// replace with the default.
std::optional<Setting> from_json(const ordered_json& j) {
    if (j.is_boolean()) return Setting(j.get<bool>());
    if (j.is_number_integer()) return Setting(j.get<long long>());
    if (j.is_number()) return Setting(j.get<double>());
    if (j.is_string()) {
        if (auto v = parse_number(j.get<std::string>())) return Setting(*v);
    }
    return std::nullopt;
}

ordered_json to_json(const Setting& v) {
    return std::visit([](const auto& x) { return ordered_json(x); }, v);
}

// Reads autostart loosely: a nonzero number or a non-empty string is true, and null, arrays and
// objects are false.
bool truthy(const ordered_json& j) {
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number()) return j.get<double>() != 0;
    if (j.is_string()) return !j.get<std::string>().empty();
    return false;
}

// The stored object; an empty one when the file is missing or cannot be used (`read`
// says which).
ordered_json read_store(const std::filesystem::path& file, StoreRead& read) {
    // A document that parses but is not an object gets its reason recorded before the unreadable
    // check.
    auto doc = read_json(file, read);
    if (doc && !doc->is_object())
        read.why = "中身の形が違います（JSON のオブジェクトではありません）";
    if (read.unreadable()) {
        read.why = format("★キーの保存ファイルが読めません: %s（%s）", path_text(file), read.why);
        return ordered_json::object();
    }
    return doc ? *doc : ordered_json::object();
}

// Starting from DEFAULTS means every setting is present, in DEFAULTS order, even when the file
// lacks it. Members the file has beyond these are ignored. A stored amount of 500 is below 1000,
// so clamp_check returns the default 1000, not 500.
Settings read_settings(const ordered_json& doc) {
    Settings out = DEFAULTS;
    for (auto& [name, value] : out) {
        auto it = doc.find(name);
        if (it == doc.end()) continue;
        if (name == "autostart") {
            value = truthy(*it);
            continue;
        }
        auto v = from_json(*it);
        value = v ? clamp_check(name, *v).value : default_of(name);
    }
    return out;
}

// A stored member → the key, or empty when it does not open here.
std::string open_member(const ordered_json& doc, const std::string& member) {
    auto it = doc.find(member);
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) return {};
    auto blob = base64_decode(it->get<std::string>());
    if (!blob) return {};
    try {
        return unprotect(*blob);
    } catch (...) {
        return {};
    }
}

}  // namespace

std::filesystem::path store_path() { return folders::data({"kavo_api_setting.dat"}); }

// Throws instead of returning empty, so save_keys never writes a member for a key it could not
// seal.
std::string protect(const std::string& plain) {
    auto blob = platform::seal(plain, "KAVO theoption API key");
    if (!blob) throw std::runtime_error("★暗号化できません（DPAPI）");
    return *blob;
}

std::string unprotect(const std::string& sealed) {
    auto plain = platform::unseal(sealed);
    if (!plain)
        throw std::runtime_error("★復号できません（別のPC／別のユーザーで保存された可能性）");
    return *plain;
}

// Checks run in order: an unknown name passes, then a non-finite value, then the inclusive bounds.
// Each refusal returns the default. When the default is an integer the value is truncated toward
// zero, so max_open 3.9 becomes 3.
Clamp clamp_check(const std::string& name, const Setting& value) {
    auto r = RANGES().find(name);
    if (r == RANGES().end()) return {true, value, ""};
    Setting def = default_of(name);
    double v = as_double(value);
    if (!std::isfinite(v)) return {false, def, "数字で入れてください"};
    if (v < as_double(r->second.low) || v > as_double(r->second.high))
        return {false, def,
                format("%s〜%s の範囲で入れてください", bound_text(r->second.low),
                       bound_text(r->second.high))};
    if (std::holds_alternative<long long>(def))
        return {true, static_cast<long long>(std::trunc(v)), ""};
    return {true, v, ""};
}

void save_keys(const std::map<std::string, std::string>& keys,
               const std::optional<Settings>& settings, const std::filesystem::path& file) {
    StoreRead before;
    // The existing document is the base, so a stored key for an environment absent from `keys`
    // survives the save.
    ordered_json doc = read_store(file, before);
    if (before.unreadable())
        throw std::runtime_error(before.why +
                                 "。上書きするとキーと設定が失われるので保存しません。"
                                 "ファイルを直すか別の場所へ移してから保存してください");
    doc["ver"] = 3;
    for (const auto& [env, member] : KEYS_KEY) {
        auto it = keys.find(env);
        if (it == keys.end()) continue;
        std::string key = trim(it->second);
        // A key that is blank after trimming removes its member. An environment missing from the
        // map leaves its member as it was.
        if (key.empty())
            doc.erase(member);
        else
            doc[member] = base64_encode(protect(key));
    }
    // Each setting takes the caller's value, else the stored one, else the default, and is then
    // clamped. Saving without settings therefore rewrites the stored values in normalised form.
    for (const auto& [name, def] : DEFAULTS) {
        std::optional<Setting> value;
        if (settings) {
            // If a name appears twice, the last one wins.
            for (const auto& [k, v] : *settings)
                if (k == name) value = v;
        }
        if (!value) {
            if (auto it = doc.find(name); it != doc.end()) {
                value = name == "autostart" ? std::optional<Setting>(truthy(*it)) : from_json(*it);
            }
        }
        Setting chosen = value.value_or(def);
        if (name == "autostart")
            chosen = as_double(chosen) != 0;
        else
            chosen = clamp_check(name, chosen).value;
        doc[name] = to_json(chosen);
    }
    if (!write_json_atomic(file, doc)) throw std::runtime_error("★キーの保存ファイルを書けません");
}

std::pair<std::map<std::string, std::string>, Settings> load_keys(const std::filesystem::path& file,
                                                                  StoreRead* read) {
    // Both environments are always present, so callers can index without checking.
    std::map<std::string, std::string> keys{{"practice", ""}, {"live", ""}};
    StoreRead local;
    ordered_json doc = read_store(file, read ? *read : local);
    Settings settings = read_settings(doc);
    for (const auto& [env, member] : KEYS_KEY) keys[env] = open_member(doc, member);
    // Only when neither per-environment member opens is the older key_dpapi read. It is placed
    // under the environment key_kind reports, and dropped when that kind is unknown.
    if (keys["practice"].empty() && keys["live"].empty()) {
        std::string old = open_member(doc, "key_dpapi");
        auto kind = key_kind(old).kind;
        if (!old.empty() && kind != "unknown") keys[kind] = old;
    }
    return {keys, settings};
}

std::pair<std::optional<std::string>, Settings> load(const std::filesystem::path& file,
                                                     StoreRead* read) {
    StoreRead local;
    ordered_json doc = read_store(file, read ? *read : local);
    std::string key = open_member(doc, "key_dpapi");
    return {key.empty() ? std::nullopt : std::optional<std::string>(key), read_settings(doc)};
}

Kind key_kind(const std::string& key) {
    const Kind unknown{"unknown", "★種類が読み取れません"};
    // The second part is base64url: its '-' and '_' become '+' and '/', and it is padded to a
    // multiple of four, so a 10-character payload gains "==".
    auto parts = split(trim(key), '.');
    if (parts.size() < 2) return unknown;
    std::string payload = parts[1];
    std::replace(payload.begin(), payload.end(), '-', '+');
    std::replace(payload.begin(), payload.end(), '_', '/');
    while (payload.size() % 4) payload += '=';
    auto bytes = base64_decode(payload);
    if (!bytes) return unknown;
    // Parsing with exceptions off means bad JSON gives a discarded value rather than a throw.
    auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return unknown;
    std::string iss;
    if (auto it = doc.find("iss"); it != doc.end() && it->is_string()) iss = it->get<std::string>();
    // The issuer is matched case-insensitively, so any issuer containing "demo" means practice and
    // any other non-empty issuer means live.
    if (lower(iss).find("demo") != std::string::npos) return {"practice", "お試し口座（仮想資金）"};
    if (!iss.empty()) return {"live", "★本番口座（実際のお金）"};
    return unknown;
}

}  // namespace belnox::local::keys
