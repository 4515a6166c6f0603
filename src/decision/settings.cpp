// Per-family settings: the key table, the shared check, the store and the desktop policy.

#include "decision/settings.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/seal.hpp"

namespace belnox::decision {

namespace {

using json = nlohmann::json;

// Turns a literal from KEYS into a run-time Value: only a string_view is copied into an owned
// std::string, and every other alternative passes through with its kind kept.
Value value_of(const Literal& v) {
    return std::visit(
        [](const auto& x) -> Value {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string_view>)
                return Value{std::string(x)};
            else
                return Value{x};
        },
        v);
}

KeySpec spec_from(const KeyDef& k) {
    std::optional<Range> range;
    // The bounds are converted one by one, so a whole-number key keeps whole-number bounds and a
    // decimal key keeps decimal bounds.
    if (k.range) range = Range{value_of(k.range->first), value_of(k.range->second)};
    return {std::string(k.key), value_of(k.def), std::move(range), std::string(k.label)};
}

// Specs for KEYS[first, last) in table order; an empty span gives an empty vector.
std::vector<KeySpec> specs_from(std::size_t first, std::size_t last) {
    std::vector<KeySpec> out;
    for (std::size_t i = first; i < last; ++i) out.push_back(spec_from(KEYS[i]));
    return out;
}

// A key's caption as messages name it: its label up to the first bracket.
std::string caption(std::string_view key) {
    const KeySpec* s = spec_of(key);
    if (!s) return std::string(key);
    // Cuts at the first full-width opening bracket; a label without one is kept whole, since find
    // gives npos and substr then takes everything.
    return s->label.substr(0, s->label.find("（"));
}

bool is_limit(std::string_view key) {
    return std::find(std::begin(LIMIT_KEYS), std::end(LIMIT_KEYS), key) != std::end(LIMIT_KEYS);
}

const std::string PAIRS_YEN5 = "USDJPY,EURJPY,GBPJPY,AUDJPY,NZDJPY";

bool is_numeric(const Value& v) {
    return std::holds_alternative<long long>(v) || std::holds_alternative<double>(v);
}

// Whole numbers widen to double; a flag or a text gives nothing, so callers test is_numeric or the
// optional first.
std::optional<double> number_of(const Value& v) {
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// The pointer points into the record and is only good while the record is not changed.
const Value* find(const Record& r, std::string_view key) {
    auto it = r.find(std::string(key));
    return it == r.end() ? nullptr : &it->second;
}

// --- reading a record: the value held when of the key's kind, else the key's default ---

bool read_bool(const Record& r, const KeyDef& k) {
    if (const Value* v = find(r, k.key))
        if (const auto* b = std::get_if<bool>(v)) return *b;
    return std::get<bool>(k.def);
}

long long read_int(const Record& r, const KeyDef& k) {
    if (const Value* v = find(r, k.key)) {
        if (const auto* i = std::get_if<long long>(v)) return *i;
        // Truncated like check(); a decimal outside the range of whole numbers is ignored.
        if (const auto* d = std::get_if<double>(v); d && std::isfinite(*d) && std::fabs(*d) < 9e18)
            return static_cast<long long>(*d);
    }
    // Reached with no value, or with text, a flag or a non-finite or huge decimal; the default
    // must be a whole number or std::get throws.
    return std::get<long long>(k.def);
}

double read_num(const Record& r, const KeyDef& k) {
    if (const Value* v = find(r, k.key))
        if (auto n = number_of(*v)) return *n;
    // A decimal read can fall back on a whole-number default, e.g. default 3 gives 3.0, since
    // get_num also takes whole keys.
    if (const auto* i = std::get_if<long long>(&k.def)) return static_cast<double>(*i);
    return std::get<double>(k.def);
}

std::string read_text(const Record& r, const KeyDef& k) {
    if (const Value* v = find(r, k.key))
        if (const auto* t = std::get_if<std::string>(v)) return *t;
    // Text defaults are string_view literals in KEYS and are copied out here.
    return std::string(std::get<std::string_view>(k.def));
}

// --- reading a JSON value as one of the four kinds ---

bool as_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    // Any non-zero number is on, e.g. 0.5 gives true and 0 gives false.
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        // Words that plainly say "off" are off; any other non-empty text counts as on.
        const std::string t = lower_ascii(trim(v.get<std::string>()));
        return !(t.empty() || t == "false" || t == "0" || t == "no" || t == "off");
    }
    // Null is off; an array or object is on only when it has elements.
    if (v.is_null()) return false;
    return !v.empty();
}

std::string as_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Integers keep their digits through dump, while floats go through decimal_text to match how
    // values are shown elsewhere.
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return decimal_text(v.get<double>());
    if (v.is_null()) return {};
    return v.dump();
}

// A boolean is not a number here: "true" in a numeric field is refused, not read as 1.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) return v.get<double>();
    // Typed text such as "1.5" counts as a number; a failed parse gives nothing, and check then
    // refuses the value.
    if (v.is_string()) return parse_number(v.get<std::string>());
    return std::nullopt;
}

json to_json(const Value& v) {
    // Each alternative maps to its own JSON kind, which lets check treat an in-memory Value like a
    // stored one.
    return std::visit([](const auto& x) { return json(x); }, v);
}

// --- credentials ---

// How the log names a credential (the labels are captions for the settings pane).
std::string credential_name(std::string_view key) {
    // Only the two credential keys reach this, so any key other than notify_discord is named as
    // the token.
    return key == "notify_discord" ? "Discord の Webhook URL" : "Telegram のトークン";
}

std::optional<std::string> seal_credential(const std::string& plain) {
    auto blob = platform::seal(plain);
    // Absent when sealing fails; save then refuses to write rather than store the clear text.
    if (!blob) return std::nullopt;
    return std::string(SEALED_PREFIX) + base64_encode(*blob);
}

// A sealed value that does not open here (another PC or user, a damaged text) loads as
// empty: it can never be used on this machine, and the user has to enter it again.
std::string open_credential(const std::string& family, const std::string& key,
                            const std::string& stored) {
    // A plain credential in the file still loads as written, and it is sealed on the next save.
    if (!starts_with(stored, SEALED_PREFIX)) return stored;
    auto blob = base64_decode(std::string_view(stored).substr(SEALED_PREFIX.size()));
    std::optional<std::string> plain;
    // Base64 that does not decode skips unsealing and ends in the same log line and empty result.
    if (blob) plain = platform::unseal(*blob);
    if (plain) return *plain;
    log(format(
        "★%s の %s を復号できません（別のPC／別のユーザーで保存された可能性）。入れ直してください",
        family, credential_name(key)));
    return {};
}

// --- sameness of premise values ---

std::vector<std::string> list_items(const std::string& s) {
    std::vector<std::string> items;
    for (const auto& item : comma_items(s)) items.push_back(upper_ascii(item));
    // Upper-casing and sorting make "usdjpy,EURJPY" and "EURJPY,USDJPY" equal.
    std::sort(items.begin(), items.end());
    return items;
}

bool same(const Value& a, const Value& b) {
    const auto* sa = std::get_if<std::string>(&a);
    const auto* sb = std::get_if<std::string>(&b);
    // Lists are compared only when either side holds a comma, so a single "USDJPY" against
    // "usdjpy" falls through to exact comparison and differs.
    if (sa && sb && (sa->find(',') != std::string::npos || sb->find(',') != std::string::npos))
        return list_items(*sa) == list_items(*sb);
    // Numbers compare across kinds: a stored 1.0 matches a wanted 1LL.
    if (is_numeric(a) && is_numeric(b)) return *number_of(a) == *number_of(b);
    return a == b;
}

// Monday-first codes used to turn skip_days into days; this order is the order written into days.
const char* const WEEK[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

namespace tables {

std::vector<KeySpec> specs(std::size_t from, std::size_t to) { return specs_from(from, to); }

Record defaults() {
    Record r;
    for (const auto& s : specs_from(0, KEYS.size())) r[s.key] = s.def;
    return r;
}

std::map<std::string, Range, std::less<>> ranges() {
    std::map<std::string, Range, std::less<>> m;
    for (const auto& s : specs_from(0, KEYS.size()))
        if (s.range) m.emplace(s.key, *s.range);
    return m;
}

std::map<std::string, std::string, std::less<>> labels() {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& s : specs_from(0, KEYS.size())) m.emplace(s.key, s.label);
    return m;
}

}  // namespace tables

const KeySpec* spec_of(std::string_view key) {
    // Built on the first call from the const ALL and holding pointers into it; std::less<> lets a
    // string_view be looked up without building a string.
    static const std::map<std::string, const KeySpec*, std::less<>> index = [] {
        std::map<std::string, const KeySpec*, std::less<>> m;
        for (const auto& s : ALL) m.emplace(s.key, &s);
        return m;
    }();
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

bool is_credential(std::string_view key) {
    return key == "notify_discord" || key == "notify_telegram";
}

// new_signal applies these values over the defaults, and premise_warnings compares each stored
// family against them.
const std::vector<Premise> PREMISE{
    {"Summit",
     {{"max_open", Value{1LL}}, {"pairs", Value{PAIRS_YEN5}}},
     "モデルは円5本で学習。同時1本（冷却）でθを解いてある"},
    {"Kestrel", {{"max_age", Value{3.0}}}, "実測は3秒遅れ。超えた取引は成績の前提から外れる"},
    {"SummitSP",
     {{"max_open", Value{1LL}},
      {"product", Value{std::string("SPREAD")}},
      {"pairs", Value{PAIRS_YEN5}}},
     "CAIRNと同じ候補・θ・冷却。帯0.2pipsの実測で引き直した数字が前提"},
    {"SummitT",
     {{"max_open", Value{1LL}},
      {"product", Value{std::string("TOUCH")}},
      {"touch_c", Value{1.75}},
      {"pairs", Value{PAIRS_YEN5}}},
     "業者の目標距離 d が σ の1.75倍以下の時だけ建てる（2026-10-22 ユーザー決定）"},
};

const std::vector<std::pair<std::string, std::string>> RETIRED{
    {"late_sec",
     "「遅れたら記録のみ」を廃止したため、効く場面が無くなりました。遅れの扱いは「発注をやめる"
     "遅延」1つにまとめています。"},
    {"priority",
     "同じ瞬間に複数出た時の順番でしたが、並行して送るので実際には差が出ず、意味も伝わりません"
     "でした。"},
    {"parallel_orders", "常に上限で送ります。減らす理由が無く、減らすと遅くなるだけでした。"},
    {"close_early", "途中決済は使いません。"},
    {"close_win_pct", "途中決済を廃止しました。"},
    {"close_loss_pct", "途中決済を廃止しました。"},
    {"close_min_sec", "途中決済を廃止しました。"},
    {"close_once", "途中決済を廃止しました。"},
    {"mode",
     "「有効」を入にすればエントリーします。2つの入り切りで同じことを決めていて、どちらが効くの"
     "か分かりませんでした。"},
    {"skip_days",
     "「取引する曜日」に置き換えました。通貨ペア・時間帯と同じく、使うものを選ぶ形にそろえてい"
     "ます。"},
};

bool get_bool(const Record& r, FlagKey key) { return read_bool(r, key.def()); }
long long get_int(const Record& r, WholeKey key) { return read_int(r, key.def()); }
double get_num(const Record& r, NumberKey key) { return read_num(r, key.def()); }
std::string get_text(const Record& r, TextKey key) { return read_text(r, key.def()); }

Value get_by_name(const Record& r, std::string_view key) {
    const std::size_t i = key_index(key);
    // The sentinel KEYS.size() marks a name key_index did not find.
    if (i == KEYS.size()) throw std::logic_error("unknown setting key: " + std::string(key));
    const KeyDef& k = KEYS[i];
    switch (k.kind()) {
        case KeyKind::flag:
            return Value{read_bool(r, k)};
        case KeyKind::whole:
            return Value{read_int(r, k)};
        case KeyKind::decimal:
            return Value{read_num(r, k)};
        case KeyKind::text:
            // Text breaks out to the return below, which also covers any kind the switch does not
            // name.
            break;
    }
    return Value{read_text(r, k)};
}

std::string value_text(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return decimal_text(*d);
    return std::get<std::string>(v);
}

// Tested in this order: unknown key, then flags and text, which take any JSON, then numbers. A
// refused number still carries the key's default as its value, and load uses that as the fallback.
Check check(std::string_view name, const nlohmann::json& value) {
    const KeySpec* s = spec_of(name);
    if (!s) return {false, std::nullopt, "知らない設定です"};
    if (std::holds_alternative<bool>(s->def)) return {true, Value{as_bool(value)}, {}};
    if (std::holds_alternative<std::string>(s->def)) return {true, Value{as_text(value)}, {}};

    const std::optional<double> x = as_number(value);
    // Booleans and text that does not parse end here, e.g. true given for a whole key.
    if (!x) return {false, s->def, "数字で入れてください"};
    if (s->range) {
        const double low = *number_of(s->range->low), high = *number_of(s->range->high);
        // isfinite is needed because NaN fails both comparisons and would otherwise pass. The
        // bounds are inclusive: for a range of 0 to 100, 100 passes and 100.5 fails.
        if (!std::isfinite(*x) || *x < low || *x > high)
            return {false, s->def,
                    format("%s〜%s の範囲で入れてください", value_text(s->range->low),
                           value_text(s->range->high))};
    } else if (!std::isfinite(*x)) {
        return {false, s->def, "数字で入れてください"};
    }
    // Whole keys are truncated toward zero after the range test, so 2.9 stores 2 and -2.9 stores
    // -2.
    if (std::holds_alternative<long long>(s->def))
        return {true, Value{static_cast<long long>(std::trunc(*x))}, {}};
    return {true, Value{*x}, {}};
}

// A Value takes the JSON path, so record entries are checked by the same rules as file values.
Check check(std::string_view name, const Value& value) { return check(name, to_json(value)); }

Record new_signal(const std::string& name) {
    Record r;
    r["name"] = Value{name};
    // Defaults are written in ALL order after name, which gives the record its key order; premise
    // values then override them for a matching family.
    for (const auto& s : ALL) r[s.key] = s.def;
    for (const auto& p : PREMISE) {
        if (p.family != name) continue;
        for (const auto& [key, value] : p.values) r[key] = value;
    }
    return r;
}

std::vector<std::string> unreadable_limits(const Signals& sigs) {
    std::vector<std::string> out;
    for (const auto& [family, r] : sigs) {
        // Disabled families do not block a run.
        if (!get_bool(r, "enabled")) continue;
        for (std::string_view key : LIMIT_KEYS) {
            const Value* v = find(r, key);
            if (!v) continue;
            const Check c = check(key, *v);
            // check accepts text that parses as a number, so a limit still held as text, as load
            // keeps a refused one, is reported even when check passes.
            if (c.ok && is_numeric(*v)) continue;
            out.push_back(format("%s の「%s」%r（%s）", family, caption(key), value_text(*v),
                                 c.ok ? "数字で入れてください" : c.reason));
        }
    }
    return out;
}

std::filesystem::path store_path() { return folders::data({"kavo_signals.json"}); }

Signals load() { return load(store_path()); }

Signals load(const std::filesystem::path& file) {
    StoreRead read;
    return load(file, read);
}

namespace {

// The store's document when the file is there and has the store's shape; `read` says why
// not (missing, or the Japanese reason it cannot be used).
std::optional<ordered_json> read_store(const std::filesystem::path& file, StoreRead& read) {
    // Each refusal sets one message form naming the file and why and returns empty; callers tell
    // missing from unusable only through read.
    const auto refuse = [&](const std::string& why) {
        read.why = format("★シグナル設定のファイルが読めません: %s（%s）", path_text(file), why);
        return std::nullopt;
    };
    auto doc = read_json(file, read);
    if (read.unreadable()) return refuse(read.why);
    if (!doc) return std::nullopt;
    if (!doc->is_object()) return refuse("中身の形が違います");
    const auto it = doc->find("signals");
    // A missing or null signals member is an empty store; any other non-object, or any family that
    // is not an object, refuses the whole file.
    if (it != doc->end() && !it->is_null()) {
        if (!it->is_object()) return refuse("中身の形が違います");
        for (const auto& [family, stored] : it->items())
            if (!stored.is_object()) return refuse("中身の形が違います");
    }
    return doc;
}

}  // namespace

Signals load(const std::filesystem::path& file, StoreRead& read) {
    try {
        const auto doc = read_store(file, read);
        if (!doc) return {};
        const auto it = doc->find("signals");
        if (it == doc->end() || it->is_null()) return {};
        Signals sigs;
        for (const auto& [family, stored] : it->items()) {
            // Starting from defaults plus premise values, keys absent from the file keep those
            // while stored values override them.
            Record r = new_signal(family);
            for (const auto& [key, v] : stored.items()) {
                if (key == "name") {
                    r["name"] = Value{as_text(v)};
                    continue;
                }
                if (!spec_of(key)) continue;
                // Only a credential stored as a string is unsealed first; any other JSON kind goes
                // straight to check, which turns it into text.
                Check c = (is_credential(key) && v.is_string())
                              ? check(key, json(open_credential(family, key, v.get<std::string>())))
                              : check(key, json(v));
                if (c.ok) {
                    r[key] = *c.value;
                    continue;
                }
                // Strings are quoted as stored and other JSON kinds as their dump text, e.g. true
                // or [1,2].
                const std::string stored = v.is_string() ? v.get<std::string>() : v.dump();
                const std::string head =
                    format("★シグナル「%s」の %s（%s）に保存された値 %r は使えません（%s）。",
                           family, key, caption(key), stored, c.reason);
                // A limit keeps the refused text, so unreadable_limits blocks the run and save
                // writes it back unchanged; other keys take the default that check returned.
                if (is_limit(key)) {
                    r[key] = Value{stored};
                    log(head + "直して保存するまで取引を始めません");
                } else {
                    r[key] = *c.value;
                    log(head + format("代わりに %s を使います", value_text(*c.value)));
                }
            }
            sigs[family] = std::move(r);
        }
        return sigs;
    } catch (const std::exception& e) {
        read.why =
            format("★シグナル設定のファイルが読めません: %s（%s）", path_text(file), e.what());
        return {};
    }
}

bool save(const Signals& sigs) { return save(sigs, store_path()); }

bool save(const Signals& sigs, const std::filesystem::path& file) {
    // A store that is there but cannot be read holds the user's families: it is repaired
    // by hand, never replaced.
    StoreRead read;
    (void)read_store(file, read);
    // A missing file may be created, but a file that is there and cannot be used is left for the
    // user to repair.
    if (read.unreadable()) {
        log(format("%s。上書きしないので、設定を保存しませんでした", read.why));
        return false;
    }
    try {
        ordered_json doc;
        doc["ver"] = 1;
        ordered_json& signals = doc["signals"] = ordered_json::object();
        for (const auto& [family, record] : sigs) {
            ordered_json out = ordered_json::object();
            for (const auto& [key, value] : record) {
                if (is_credential(key)) {
                    const std::string plain = value_text(value);
                    // An empty credential is written as empty text without sealing.
                    if (plain.empty()) {
                        out[key] = "";
                        continue;
                    }
                    // Never fall back to the clear text: without sealing there is no save.
                    auto sealed = seal_credential(plain);
                    if (!sealed) {
                        log(format("★%s の %s を暗号化できないので、設定を保存しませんでした",
                                   family, credential_name(key)));
                        // Returning before write_json_atomic leaves the old file as it was.
                        return false;
                    }
                    out[key] = *sealed;
                    continue;
                }
                // Each alternative becomes its JSON kind, so a limit held as text is saved as
                // text.
                out[key] = std::visit([](const auto& x) { return ordered_json(x); }, value);
            }
            signals[family] = std::move(out);
        }
        return write_json_atomic(file, doc);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> premise_warnings(const Signals& sigs) {
    std::vector<std::string> out;
    for (const auto& p : PREMISE) {
        auto it = sigs.find(p.family);
        if (it == sigs.end()) continue;
        for (const auto& [key, want] : p.values) {
            const Value* have = find(it->second, key);
            // A missing key is judged at its default; every premise key must be known to spec_of
            // and LABELS, since neither lookup is tested.
            const Value current = have ? *have : spec_of(key)->def;
            // Loose sameness: list order, letter case in lists and whole versus decimal are not
            // differences.
            if (same(current, want)) continue;
            out.push_back(format("%s の %s が %s（研究は %s）… %s", p.family, LABELS.at(key),
                                 value_text(current), value_text(want), p.reason));
        }
    }
    return out;
}

std::vector<std::string> force_hidden(Signals& cfgs, bool save) {
    std::vector<std::string> changed;
    for (auto& [name, r] : cfgs) {
        // The copy lets the whole record be compared afterwards to detect any change.
        const Record before = r;
        for (const auto& [key, value] : FORCED) r[key] = value;

        // Risk staking becomes fixed; amount takes stake_min, truncated by get_int (1500.7 gives
        // 1500), only when stake_min is there, numeric and non-zero.
        if (get_text(r, "stake_mode") == STAKE_RISK) {
            r["stake_mode"] = Value{std::string(STAKE_FIXED)};
            const Value* min = find(r, "stake_min");
            if (min && number_of(*min) && *number_of(*min) != 0.0)
                r["amount"] = Value{get_int(r, "stake_min")};
        }

        const std::string skip = get_text(r, "skip_days");
        // Runs only when skip_days is set and days is blank, so an existing days choice is never
        // overwritten. Example: "sat,Sun" gives days "Mon,Tue,Wed,Thu,Fri".
        if (!trim(skip).empty() && trim(get_text(r, "days")).empty()) {
            std::vector<std::string> skipped;
            for (const auto& item : comma_items(skip)) skipped.push_back(lower_ascii(item));
            std::vector<std::string> days;
            for (const char* code : WEEK)
                if (std::find(skipped.begin(), skipped.end(), lower_ascii(code)) == skipped.end())
                    days.emplace_back(code);
            // Skipping all seven days has no "days" form (empty means every day), so such a
            // record keeps its skip_days and goes on trading on no day at all.
            if (!days.empty()) {
                r["days"] = Value{join(days, ",")};
                r["skip_days"] = Value{std::string()};
            }
        }
        if (r != before) changed.push_back(name);
    }
    // Saves only when asked and something changed; a failed save is logged, but the changed names
    // are still returned.
    if (save && !changed.empty() && !belnox::decision::save(cfgs))
        log("★シグナル設定を保存できませんでした（kavo_signals.json）");
    return changed;
}

std::vector<std::string> paper_signals(const Signals& cfgs) {
    std::vector<std::string> names;
    for (const auto& [name, r] : cfgs)
        if (get_bool(r, "enabled") && get_text(r, "mode") == MODE_PAPER) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace belnox::decision
