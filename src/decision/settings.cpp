// Per-family settings: the key table, the shared check, the store and the desktop policy.

#include "decision/settings.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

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

KeySpec flag(std::string key, bool def, std::string label) {
    return {std::move(key), Value{def}, std::nullopt, std::move(label)};
}
KeySpec text(std::string key, std::string def, std::string label) {
    return {std::move(key), Value{std::move(def)}, std::nullopt, std::move(label)};
}
KeySpec whole(std::string key, long long def, long long low, long long high, std::string label) {
    return {std::move(key), Value{def}, Range{Value{low}, Value{high}}, std::move(label)};
}
KeySpec dec(std::string key, double def, double low, double high, std::string label) {
    return {std::move(key), Value{def}, Range{Value{low}, Value{high}}, std::move(label)};
}

const std::string PAIRS_YEN5 = "USDJPY,EURJPY,GBPJPY,AUDJPY,NZDJPY";

bool is_numeric(const Value& v) {
    return std::holds_alternative<long long>(v) || std::holds_alternative<double>(v);
}

std::optional<double> number_of(const Value& v) {
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

const Value* find(const Record& r, std::string_view key) {
    auto it = r.find(std::string(key));
    return it == r.end() ? nullptr : &it->second;
}

// --- reading a JSON value as one of the four kinds ---

bool as_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        // Words that plainly say "off" are off; any other non-empty text counts as on.
        const std::string t = lower_ascii(trim(v.get<std::string>()));
        return !(t.empty() || t == "false" || t == "0" || t == "no" || t == "off");
    }
    if (v.is_null()) return false;
    return !v.empty();
}

std::string as_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return decimal_text(v.get<double>());
    if (v.is_null()) return {};
    return v.dump();
}

// A boolean is not a number here: "true" in a numeric field is refused, not read as 1.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parse_number(v.get<std::string>());
    return std::nullopt;
}

json to_json(const Value& v) {
    return std::visit([](const auto& x) { return json(x); }, v);
}

// --- credentials ---

// How the log names a credential (the labels are captions for the settings pane).
std::string credential_name(std::string_view key) {
    return key == "notify_discord" ? "Discord の Webhook URL" : "Telegram のトークン";
}

std::optional<std::string> seal_credential(const std::string& plain) {
    auto blob = platform::seal(plain);
    if (!blob) return std::nullopt;
    return std::string(SEALED_PREFIX) + base64_encode(*blob);
}

// A sealed value that does not open here (another PC or user, a damaged text) loads as
// empty: it can never be used on this machine, and the user has to enter it again.
std::string open_credential(const std::string& family, const std::string& key,
                            const std::string& stored) {
    if (!starts_with(stored, SEALED_PREFIX)) return stored;
    auto blob = base64_decode(std::string_view(stored).substr(SEALED_PREFIX.size()));
    std::optional<std::string> plain;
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
    std::sort(items.begin(), items.end());
    return items;
}

bool same(const Value& a, const Value& b) {
    const auto* sa = std::get_if<std::string>(&a);
    const auto* sb = std::get_if<std::string>(&b);
    if (sa && sb && (sa->find(',') != std::string::npos || sb->find(',') != std::string::npos))
        return list_items(*sa) == list_items(*sb);
    if (is_numeric(a) && is_numeric(b)) return *number_of(a) == *number_of(b);
    return a == b;
}

const char* const WEEK[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

const std::vector<KeySpec>& BASIC() {
    static const std::vector<KeySpec> keys{
        flag("enabled", true, "有効"),
        text("product", "HIGHLOW", "商品"),
        text("duration", "", "判定時間"),
        whole("amount", 1000, 1000, 1000000, "1回の購入額（円）"),
        dec("max_age", 5.0, 0.0, 3600.0, "発注をやめる遅延（秒・0=見ない）"),
        whole("retry_n", 2, 0, 10, "再エントリー回数"),
        dec("retry_wait", 0.3, 0.05, 5.0, "再エントリー間隔（秒）"),
        whole("parallel_orders", 3, 1, 8, "同時に出す発注の数（1＝順番に）"),
        whole("max_open", 1, 1, 50, "同時に持てる本数"),
        whole("priority", 5, 1, 99, "同時に出たとき先に出す順（小さいほど先）"),
        text("pairs", "", "対象の通貨ペア（空＝全部）"),
        text("hours", "", "取引する時間帯（例 08:00-12:00）"),
    };
    return keys;
}

const std::vector<KeySpec>& ADV() {
    static const std::vector<KeySpec> keys{
        text("stake_mode", "fixed", "賭け金の決め方"),
        dec("stake_pct", 1.0, 0.01, 100.0, "残高の何％"),
        text("stake_base", "now", "複利の基準（now=現在残高 / day=その日の開始 / fix=指定額）"),
        whole("stake_base_fix", 100000, 1000, 100000000, "基準にする金額"),
        whole("stake_round", 100, 1, 100000, "丸める単位（円）"),
        whole("stake_min", 1000, 1000, 1000000, "購入額の下限"),
        whole("stake_max", 10000, 1000, 1000000, "購入額の上限"),
        flag("mart_on", false, "マーチンゲール"),
        dec("mart_mult", 2.0, 1.1, 5.0, "負けたら何倍"),
        whole("mart_steps", 3, 1, 10, "何段まで"),
        whole("mart_cap", 20000, 1000, 10000000, "1回の購入額の上限"),
        flag("anti_on", false, "勝ったら増やす"),
        dec("anti_mult", 1.5, 1.1, 5.0, "勝ったら何倍"),
        whole("day_max_n", 0, 0, 10000, "1日の回数の上限（0=見ない）"),
        whole("day_max_loss", 0, 0, 100000000, "1日の負けの上限（円・0=見ない）"),
        whole("day_max_win", 0, 0, 100000000, "1日の勝ちで終わる（円・0=見ない）"),
        whole("week_max_loss", 0, 0, 100000000, "週次の負けの上限（0=見ない）"),
        whole("streak_n", 0, 0, 50, "連敗でロック（0=しない）"),
        whole("streak_min", 60, 1, 1440, "何分止める"),
        whole("balance_floor", 0, 0, 100000000, "残高の下限（0=見ない）"),
        text("on_limit", "day", "上限に届いたら"),
        text("mode", "real", "運転（real=発注 / paper=記録だけ / late_paper=遅れたら記録だけ）"),
        dec("late_sec", 3.0, 0.1, 600.0, "この秒数を超えたら記録だけに回す"),
        dec("min_payout", 0.0, 0.0, 10.0, "払い出しの下限（0=見ない）"),
        dec("cool_min", 0.0, 0.0, 1440.0, "同じペアの冷却（分・0=しない）"),
        flag("no_opposite", true, "同じペアで逆向きを同時に持たない"),
        dec("no_dup_sec", 2.0, 0.0, 60.0, "同じ合図の二重発注を防ぐ（秒）"),
        dec("warmup_sec", 0.0, 0.0, 3600.0, "起動から何秒は見送る"),
        dec("touch_c", 1.75, 0.1, 10.0, "タッチ：d ≤ c×σ のときだけ建てる"),
        text("presub_dur", "30S", "タッチ：起動時に先に条件を取る満期（空=しない）"),
        flag("slip_on", false, "スリッページを見る"),
        dec("slip_adverse_pips", 0.3, 0.0, 50.0, "不利側に何pipsまで許すか"),
        flag("slip_favor", true, "有利な方に動いた分は通す"),
        dec("slip_favor_max", 0.0, 0.0, 50.0, "有利でもこれ以上離れたら止める（0=止めない）"),
        flag("slip_need_ref", true, "比べる条件が無いときは建てない"),
        flag("slip_measure", true, "ズレを記録だけする（取引は止めない）"),
        text("order_type", "market", "成行 / 指値"),
        text("limit_fallback", "skip",
             "指値で条件が分からないとき（skip=見送る / market=成行で建てる）"),
        dec("limit_max_age", 5.0, 0.5, 60.0, "条件が何秒より古ければ使わないか"),
        flag("close_early", false, "途中決済する"),
        dec("close_win_pct", 0.0, 0.0, 100.0, "含み益が賭け金の何％で決済（0=しない）"),
        dec("close_loss_pct", 0.0, 0.0, 100.0, "含み損が賭け金の何％で切る（0=しない）"),
        dec("close_min_sec", 2.0, 0.0, 3600.0, "満期までこの秒数を切ったら売らない"),
        flag("close_once", true, "1つの建玉につき売却は1回だけ試す"),
        text("news", "", "指標の時刻（例 21:30, 23:00）"),
        whole("news_before", 15, 0, 240, "指標の何分前から止める"),
        whole("news_after", 15, 0, 240, "指標の何分後まで止める"),
        text("days", "", "取引する曜日"),
        text("skip_days", "", "止める曜日（例 Sat,Sun）"),
        flag("notify", true, "知らせを使う"),
        text("notify_discord", "", "Discord の Webhook URL（貼るだけ）"),
        flag("notify_toast", true, "この端末に通知を出す"),
        text("notify_telegram", "", "Telegram（トークン:相手ID・任意）"),
        text("notify_events", "エントリー,エラー,停止",
             "知らせる出来事（約定/判定/途中決済/エラー/停止）"),
        flag("notify_mask", false, "知らせで銘柄・方向・値段を伏せる"),
    };
    return keys;
}

const std::vector<KeySpec>& ALL() {
    static const std::vector<KeySpec> keys = [] {
        std::vector<KeySpec> all = BASIC();
        all.insert(all.end(), ADV().begin(), ADV().end());
        return all;
    }();
    return keys;
}

const KeySpec* spec_of(std::string_view key) {
    static const std::map<std::string, const KeySpec*, std::less<>> index = [] {
        std::map<std::string, const KeySpec*, std::less<>> m;
        for (const auto& s : ALL()) m.emplace(s.key, &s);
        return m;
    }();
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

const Record& DEFAULTS() {
    static const Record defaults = [] {
        Record r;
        for (const auto& s : ALL()) r[s.key] = s.def;
        return r;
    }();
    return defaults;
}

const std::map<std::string, Range, std::less<>>& RANGES() {
    static const auto ranges = [] {
        std::map<std::string, Range, std::less<>> m;
        for (const auto& s : ALL())
            if (s.range) m.emplace(s.key, *s.range);
        return m;
    }();
    return ranges;
}

const std::map<std::string, std::string, std::less<>>& LABELS() {
    static const auto labels = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const auto& s : ALL()) m.emplace(s.key, s.label);
        return m;
    }();
    return labels;
}

bool is_credential(std::string_view key) {
    return key == "notify_discord" || key == "notify_telegram";
}

const std::vector<std::string>& KNOWN() {
    static const std::vector<std::string> known{"Kestrel", "Summit", "SummitSP", "SummitT",
                                                "Flint",   "Marsh",  "Orbit"};
    return known;
}

const std::vector<Premise>& PREMISE() {
    static const std::vector<Premise> premise{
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
    return premise;
}

const std::vector<std::pair<std::string, std::string>>& RETIRED() {
    static const std::vector<std::pair<std::string, std::string>> retired{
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
    return retired;
}

const std::vector<std::pair<std::string, Value>>& FORCED() {
    static const std::vector<std::pair<std::string, Value>> forced{
        {"parallel_orders", Value{PARALLEL_FIXED}},
        {"close_early", Value{false}},
    };
    return forced;
}

bool get_bool(const Record& r, std::string_view key) {
    if (const Value* v = find(r, key))
        if (const auto* b = std::get_if<bool>(v)) return *b;
    const KeySpec* s = spec_of(key);
    return s && std::holds_alternative<bool>(s->def) && std::get<bool>(s->def);
}

long long get_int(const Record& r, std::string_view key) {
    if (const Value* v = find(r, key)) {
        if (const auto* i = std::get_if<long long>(v)) return *i;
        // Truncated like check(); a decimal outside the range of whole numbers is ignored.
        if (const auto* d = std::get_if<double>(v); d && std::isfinite(*d) && std::fabs(*d) < 9e18)
            return static_cast<long long>(*d);
    }
    const KeySpec* s = spec_of(key);
    if (!s) return 0;
    auto n = number_of(s->def);
    return n ? static_cast<long long>(*n) : 0;
}

double get_num(const Record& r, std::string_view key) {
    if (const Value* v = find(r, key))
        if (auto n = number_of(*v)) return *n;
    const KeySpec* s = spec_of(key);
    if (!s) return 0.0;
    return number_of(s->def).value_or(0.0);
}

std::string get_text(const Record& r, std::string_view key) {
    if (const Value* v = find(r, key))
        if (const auto* t = std::get_if<std::string>(v)) return *t;
    const KeySpec* s = spec_of(key);
    if (s)
        if (const auto* t = std::get_if<std::string>(&s->def)) return *t;
    return {};
}

std::string value_text(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return decimal_text(*d);
    return std::get<std::string>(v);
}

Check check(std::string_view name, const nlohmann::json& value) {
    const KeySpec* s = spec_of(name);
    if (!s) return {false, std::nullopt, "知らない設定です"};
    if (std::holds_alternative<bool>(s->def)) return {true, Value{as_bool(value)}, {}};
    if (std::holds_alternative<std::string>(s->def)) return {true, Value{as_text(value)}, {}};

    const std::optional<double> x = as_number(value);
    if (!x) return {false, s->def, "数字で入れてください"};
    if (s->range) {
        const double low = *number_of(s->range->low), high = *number_of(s->range->high);
        if (!std::isfinite(*x) || *x < low || *x > high)
            return {false, s->def,
                    format("%s〜%s の範囲で入れてください", value_text(s->range->low),
                           value_text(s->range->high))};
    } else if (!std::isfinite(*x)) {
        return {false, s->def, "数字で入れてください"};
    }
    if (std::holds_alternative<long long>(s->def))
        return {true, Value{static_cast<long long>(std::trunc(*x))}, {}};
    return {true, Value{*x}, {}};
}

Check check(std::string_view name, const Value& value) { return check(name, to_json(value)); }

Record new_signal(const std::string& name) {
    Record r;
    r["name"] = Value{name};
    for (const auto& s : ALL()) r[s.key] = s.def;
    for (const auto& p : PREMISE()) {
        if (p.family != name) continue;
        for (const auto& [key, value] : p.values) r[key] = value;
    }
    return r;
}

std::filesystem::path store_path() { return folders::data({"kavo_signals.json"}); }

Signals load() { return load(store_path()); }

Signals load(const std::filesystem::path& file) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return {};
        const auto doc = read_json(file);
        if (!doc || !doc->is_object()) return {};
        const auto it = doc->find("signals");
        if (it == doc->end() || it->is_null()) return {};
        if (!it->is_object()) return {};
        Signals sigs;
        for (const auto& [family, stored] : it->items()) {
            if (!stored.is_object()) return {};
            Record r = new_signal(family);
            for (const auto& [key, v] : stored.items()) {
                if (key == "name") {
                    r["name"] = Value{as_text(v)};
                    continue;
                }
                if (!spec_of(key)) continue;
                Check c = (is_credential(key) && v.is_string())
                              ? check(key, json(open_credential(family, key, v.get<std::string>())))
                              : check(key, json(v));
                r[key] = *c.value;
            }
            sigs[family] = std::move(r);
        }
        return sigs;
    } catch (const std::exception&) {
        return {};
    }
}

bool save(const Signals& sigs) { return save(sigs, store_path()); }

bool save(const Signals& sigs, const std::filesystem::path& file) {
    try {
        ordered_json doc;
        doc["ver"] = 1;
        ordered_json& signals = doc["signals"] = ordered_json::object();
        for (const auto& [family, record] : sigs) {
            ordered_json out = ordered_json::object();
            for (const auto& [key, value] : record) {
                if (is_credential(key)) {
                    const std::string plain = value_text(value);
                    if (plain.empty()) {
                        out[key] = "";
                        continue;
                    }
                    // Never fall back to the clear text: without sealing there is no save.
                    auto sealed = seal_credential(plain);
                    if (!sealed) {
                        log(format("★%s の %s を暗号化できないので、設定を保存しませんでした",
                                   family, credential_name(key)));
                        return false;
                    }
                    out[key] = *sealed;
                    continue;
                }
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
    for (const auto& p : PREMISE()) {
        auto it = sigs.find(p.family);
        if (it == sigs.end()) continue;
        for (const auto& [key, want] : p.values) {
            const Value* have = find(it->second, key);
            const Value current = have ? *have : spec_of(key)->def;
            if (same(current, want)) continue;
            out.push_back(format("%s の %s が %s（研究は %s）… %s", p.family, LABELS().at(key),
                                 value_text(current), value_text(want), p.reason));
        }
    }
    return out;
}

std::vector<std::string> force_hidden(Signals& cfgs, bool save) {
    std::vector<std::string> changed;
    for (auto& [name, r] : cfgs) {
        const Record before = r;
        for (const auto& [key, value] : FORCED()) r[key] = value;

        if (get_text(r, "stake_mode") == STAKE_RISK) {
            r["stake_mode"] = Value{std::string(STAKE_FIXED)};
            const Value* min = find(r, "stake_min");
            if (min && number_of(*min) && *number_of(*min) != 0.0)
                r["amount"] = Value{get_int(r, "stake_min")};
        }

        const std::string skip = get_text(r, "skip_days");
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
