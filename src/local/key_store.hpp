#pragma once
// The protected key store kavo_api_setting.dat: one broker API key per environment, each
// sealed for the current user on this PC (DPAPI on Windows), plus six run settings.
// The key never appears in clear in the file, in a log line or in an error text.

#include "common/json_store.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace belnox::local::keys {

using Setting = std::variant<bool, long long, double>;
using Settings = std::vector<std::pair<std::string, Setting>>;  // DEFAULTS order

inline const Settings DEFAULTS{{"amount", 1000LL},   {"poll", 0.05},    {"max_age", 3.0},
                               {"max_per_sec", 2LL}, {"max_open", 4LL}, {"autostart", false}};
std::filesystem::path store_path();

// Sealed bytes of a key; throws std::runtime_error("★暗号化できません（DPAPI）").
std::string protect(const std::string& plain);
// Plain key; throws
// std::runtime_error("★復号できません（別のPC／別のユーザーで保存された可能性）").
std::string unprotect(const std::string& sealed);

struct Clamp {
    bool ok = false;
    Setting value;
    std::string reason;
};
// Names without a range pass unchanged.
Clamp clamp_check(const std::string& name, const Setting& value);

// environment ("practice"/"live") → key. Throws when sealing or writing fails, and
// refuses (throws with the reason, file untouched) while a store is there that cannot be
// read: the keys and settings in it are never replaced by a save that did not know them.
void save_keys(const std::map<std::string, std::string>& keys,
               const std::optional<Settings>& settings = {},
               const std::filesystem::path& file = store_path());
// Exactly "practice" and "live" (empty when none), and the settings. A missing or unusable
// store gives empty keys and the defaults; `read`, when given, tells the two apart, with
// read->why = "★キーの保存ファイルが読めません: <path>（<reason>）".
std::pair<std::map<std::string, std::string>, Settings> load_keys(
    const std::filesystem::path& file = store_path(), StoreRead* read = nullptr);
// The earlier single-key form (key_dpapi).
std::pair<std::optional<std::string>, Settings> load(
    const std::filesystem::path& file = store_path(), StoreRead* read = nullptr);

struct Kind {
    std::string kind;   // practice, live, unknown
    std::string label;  // shown beside the key
};
Kind key_kind(const std::string& key);

}  // namespace belnox::local::keys
