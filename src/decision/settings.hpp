#pragma once
// Per-family settings: the 67 keys with their defaults, ranges and labels (the table is
// KEYS in keys.hpp), the check every reader and editor shares, and the store file
// kavo_signals.json. Every stored value that load cannot use is said in the log (★).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <nlohmann/ordered_map.hpp>

#include "decision/keys.hpp"

namespace belnox {
struct StoreRead;  // common/json_store.hpp
}

namespace belnox::decision {

// A setting's value: boolean, whole number, decimal or text. The kind of a key is the
// kind of its default.
using Value = std::variant<bool, long long, double, std::string>;
// One family's settings, key → value in key order (`name` first, then ALL).
using Record = nlohmann::ordered_map<std::string, Value>;
// Family name → record.
using Signals = std::map<std::string, Record>;

struct Range {
    Value low, high;
};

struct KeySpec {
    std::string key;
    Value def;
    std::optional<Range> range;
    std::string label;
};

// The tables below are built once at start from KEYS (settings.cpp); use the constants.
namespace tables {
std::vector<KeySpec> specs(std::size_t from, std::size_t to);
Record defaults();
std::map<std::string, Range, std::less<>> ranges();
std::map<std::string, std::string, std::less<>> labels();
}  // namespace tables

// KEYS as run-time tables: the basic keys, the advanced ones, and both in that order.
inline const std::vector<KeySpec> BASIC = tables::specs(0, BASIC_KEY_COUNT);
inline const std::vector<KeySpec> ADV = tables::specs(BASIC_KEY_COUNT, KEYS.size());
inline const std::vector<KeySpec> ALL = tables::specs(0, KEYS.size());
const KeySpec* spec_of(std::string_view key);  // nullptr for an unknown key

// Derived tables: key → default (in ALL order), key → range (numeric keys), key → label.
inline const Record DEFAULTS = tables::defaults();
inline const std::map<std::string, Range, std::less<>> RANGES = tables::ranges();
inline const std::map<std::string, std::string, std::less<>> LABELS = tables::labels();

// The two credentials (webhook address, bot token). Records hold them in the clear; the
// store holds them sealed for this user and machine, written as SEALED_PREFIX followed by
// the Base64 of the sealed bytes. A value without the prefix is taken as plain text.
inline constexpr std::string_view SEALED_PREFIX = "sealed:";
bool is_credential(std::string_view key);

// Named values of the text keys.
inline constexpr std::string_view STAKE_FIXED = "fixed", STAKE_PCT = "pct", STAKE_RISK = "risk";
inline constexpr std::string_view ON_LIMIT_STOP = "stop", ON_LIMIT_DAY = "day",
                                  ON_LIMIT_SHRINK = "shrink";
inline constexpr std::string_view MODE_REAL = "real", MODE_PAPER = "paper",
                                  MODE_LATE_PAPER = "late_paper";
inline constexpr long long PARALLEL_FIXED = 8;

// The built-in families.
inline const std::vector<std::string> KNOWN{"Kestrel", "Summit", "SummitSP", "SummitT",
                                            "Flint",   "Marsh",  "Orbit"};

struct Premise {
    std::string family;
    std::vector<std::pair<std::string, Value>> values;
    std::string reason;
};
// The values a built-in family's published results assume, and why.
extern const std::vector<Premise> PREMISE;
// Keys the desktop application no longer offers, with the explanation it keeps for each.
extern const std::vector<std::pair<std::string, std::string>> RETIRED;
// Values force_hidden sets in every record.
inline const std::vector<std::pair<std::string, Value>> FORCED{
    {"parallel_orders", Value{PARALLEL_FIXED}},
    {"close_early", Value{false}},
};

// Reading a record. A key missing from the record (or of another kind) gives the key's
// default; get_int and get_num read whole numbers and decimals alike held in the record
// (get_int drops the fraction). The key is a literal checked while compiling (keys.hpp):
// get_bool reads flags, get_int whole keys, get_num whole and decimal keys, get_text text.
bool get_bool(const Record& r, FlagKey key);
long long get_int(const Record& r, WholeKey key);
double get_num(const Record& r, NumberKey key);
std::string get_text(const Record& r, TextKey key);

// The same reading for a key held only at run time (a loop over ALL): the value of
// the key's kind, as the accessor of that kind reads it. An unknown key is a fault in the
// caller and throws std::logic_error.
Value get_by_name(const Record& r, std::string_view key);

// A value as the user reads it: true/false, 1000, 5.0, text as is.
std::string value_text(const Value& v);

struct Check {
    bool ok = false;
    std::optional<Value> value;
    std::string reason;
};
// check(name, value): the value may arrive as any JSON value (a file) or as typed text.
[[nodiscard]] Check check(std::string_view name, const nlohmann::json& value);
[[nodiscard]] Check check(std::string_view name, const Value& value);

Record new_signal(const std::string& name);

// The limits a run never starts without: read as its default, a stored value that cannot be
// read would be "no limit". load keeps such a value in the record as the text it stored (a
// whole key holding text), so that it is shown and saved back as it was until it is put right.
inline constexpr std::string_view LIMIT_KEYS[] = {"day_max_n",     "day_max_loss", "day_max_win",
                                                  "week_max_loss", "streak_n",     "streak_min",
                                                  "balance_floor"};
// Why a run may not start on `sigs`: one text per limit of an enabled family whose value does
// not pass check, naming the family, the setting, the value and why. Empty when all pass.
std::vector<std::string> unreadable_limits(const Signals& sigs);

std::filesystem::path store_path();  // kavo_signals.json in the program folder
Signals load();
Signals load(const std::filesystem::path& file);
// The same, telling a missing store (empty, read.missing) from one that is there but cannot
// be used (empty, read.why in Japanese). save never replaces such a store.
Signals load(const std::filesystem::path& file, StoreRead& read);
[[nodiscard]] bool save(const Signals& sigs);
[[nodiscard]] bool save(const Signals& sigs, const std::filesystem::path& file);

std::vector<std::string> premise_warnings(const Signals& sigs);
std::vector<std::string> force_hidden(Signals& cfgs, bool save);
std::vector<std::string> paper_signals(const Signals& cfgs);

}  // namespace belnox::decision
