// The decision for one signal, gate by gate, and the slippage gate.

#include "decision/engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/alert.hpp"
#include "decision/pips.hpp"

namespace belnox::decision {

namespace {

// Prices carry at most five decimals, so pips are multiples of 0.1; what lies below this
// is the noise of binary fractions (158.303 − 158.3 is 0.30000000000001 pips). Limits are
// compared with this allowance so that a distance equal to its limit passes.
constexpr double PIP_EPS = 1e-9;
bool above(double value, double limit) { return value > limit + PIP_EPS; }

// Used only when a record lacks touch_c altogether (a record built by hand); stored records
// always hold the key with its own default.
constexpr double TOUCH_C_MISSING = 1.2;

constexpr std::array<const char*, 7> WEEKDAY = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

double clock_of(std::optional<double> t) { return t ? *t : now_epoch(); }

std::string family_of(std::string_view text) {
    const auto colon = text.find(':');
    return trim(colon == std::string_view::npos ? text : text.substr(0, colon));
}

Decision skip(std::string reason) {
    Decision d;
    d.reason = std::move(reason);
    return d;
}

// The family's duration setting, when it names a duration; empty or AUTO follow the alert.
std::optional<std::string> duration_override(const Record& cfg) {
    const std::string dur = upper_ascii(trim(get_text(cfg, "duration")));
    if (dur.empty() || dur == "AUTO") return std::nullopt;
    if (std::find(DURATIONS.begin(), DURATIONS.end(), dur) == DURATIONS.end()) return std::nullopt;
    return dur;
}

// Weekday codes of a setting, lower-cased.
bool lists_day(std::string_view spec, std::string_view code) {
    const std::string want = lower_ascii(code);
    for (const auto& item : comma_items(spec))
        if (lower_ascii(item) == want) return true;
    return false;
}

std::optional<double> number_of(const nlohmann::ordered_json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parse_number(v.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

std::string Decision::payout_text() const {
    if (!payout) return {};
    if (payout->is_string()) return payout->get<std::string>();
    return payout->dump();
}

std::optional<double> Decision::payout_value() const {
    if (!payout) return std::nullopt;
    return number_of(*payout);
}

Runtime::Runtime(std::optional<double> started_at) : started(clock_of(started_at)) {}

DayState& Runtime::st(const std::string& name, std::optional<double> now) {
    auto it = day.find(name);
    if (it == day.end()) it = day.emplace(name, DayState(clock_of(now))).first;
    return it->second;
}

std::vector<double> Runtime::opens(const std::string& name, std::optional<double> clock) {
    auto it = open_until.find(name);
    if (it == open_until.end()) return {};
    const double t = clock_of(clock);
    auto& ends = it->second;
    ends.erase(std::remove_if(ends.begin(), ends.end(), [t](double end) { return end <= t; }),
               ends.end());
    return ends;
}

Decision decide(std::string_view text, std::optional<double> sig_utc,
                const nlohmann::ordered_json& rows, Signals& cfgs, Runtime& rt,
                std::optional<double> balance, std::optional<double> now, StrikeSource* strikes,
                std::optional<double> clock) {
    const double local = clock_of(now);
    const double t = clock_of(clock);
    const double sent = sig_utc.value_or(0.0);  // 0 stands for an unknown signal time

    // 1. Parse with the family's product. A family without settings is parsed with the
    //    product of the record it is about to get, so that its first signal already asks
    //    for the same product as every later one (a built-in TOUCH family would otherwise
    //    buy HIGHLOW once).
    const std::string head = family_of(text);
    const auto known = cfgs.find(head);
    const std::string product =
        get_text(known != cfgs.end() ? known->second : new_signal(head), "product");
    Want want;
    try {
        want = parse_alert(text, product);
    } catch (const SignalError& e) {
        return skip(format("読めない合図: %s", e.what()));
    }

    // 2. The family's record, created with the defaults for a new name.
    auto found = cfgs.find(want.signal);
    if (found == cfgs.end()) found = cfgs.emplace(want.signal, new_signal(want.signal)).first;
    const Record& cfg = found->second;
    const std::string& family = found->first;
    if (const auto dur = duration_override(cfg)) want.duration = *dur;

    // 3. Enabled.
    if (!get_bool(cfg, "enabled")) return skip("このシグナルは止めてあります");

    // 4. Warm-up: signals that waited in the spool while the system was down are not traded.
    if (const double w = get_num(cfg, "warmup_sec"); w > 0 && t - rt.started < w)
        return skip(format("起動から%.0f秒は見送ります", w));

    // 5. The same alert text reserved a moment ago.
    if (const double w = get_num(cfg, "no_dup_sec"); w > 0) {
        const auto last = rt.last_sig.find(std::string(text));
        if (last != rt.last_sig.end() && t - last->second < w)
            return skip(format("同じ合図が%.1f秒以内に来ました", w));
    }

    // 6. Age and mode.
    const std::string mode = get_text(cfg, "mode");
    bool paper = mode == MODE_PAPER;
    if (sent > 0) {
        const double age = t - sent;
        if (const double limit = get_num(cfg, "max_age"); limit > 0 && age > limit)
            return skip(format("古い合図（%.1f秒前・上限%.1f秒）", age, limit));
        if (mode == MODE_LATE_PAPER && age > get_num(cfg, "late_sec")) paper = true;
    }

    // 7. Trading hours.
    if (auto [inside, why] = in_hours(get_text(cfg, "hours"), local); !inside) return skip(why);

    // 8. News blackout.
    if (auto [blocked, why] = in_news(get_text(cfg, "news"), get_int(cfg, "news_before"),
                                      get_int(cfg, "news_after"), local);
        blocked)
        return skip(why);

    // 9. Weekdays.
    const char* code = WEEKDAY[static_cast<std::size_t>(local_time(local).weekday)];
    const std::string days = get_text(cfg, "days");
    if ((!comma_items(days).empty() && !lists_day(days, code)) ||
        lists_day(get_text(cfg, "skip_days"), code))
        return skip(format("%s は取引しない曜日です", code));

    // 10. Pairs.
    if (auto [ok, why] = pair_ok(get_text(cfg, "pairs"), want.asset); !ok) return skip(why);

    // 11. Limits. With shrink the family keeps recording, without ordering.
    DayState& st = rt.st(family, local);
    if (auto [ok, why] = can_trade(cfg, st, balance, local); !ok) {
        if (get_text(cfg, "on_limit") != ON_LIMIT_SHRINK) return skip(why);
        paper = true;
    }

    // 12. Open positions.
    if (const long long most = get_int(cfg, "max_open");
        static_cast<long long>(rt.opens(family, t).size()) >= most)
        return skip(format("同時に持てる本数の上限（%d本）", most));

    // 13. Cool-down on the same asset.
    if (const double cool = get_num(cfg, "cool_min"); cool > 0) {
        const auto last = rt.last_pair.find({family, want.asset});
        if (last != rt.last_pair.end() && t - last->second < cool * 60.0)
            return skip(format("同じペアの冷却中（%.0f分）", cool));
    }

    // 14. Contract.
    const Match m = match_contract(rows, want);
    if (!m.name) return skip(m.reason);

    // 15. Payout, passed on as delivered. One that does not read as a number does not stop
    //     the trade.
    Decision d;
    d.contract = m.name;
    if (m.row.is_object()) {
        const auto p = m.row.find("payout_multiplier");
        if (p != m.row.end() && !p->is_null()) d.payout = *p;
    }
    if (const double floor = get_num(cfg, "min_payout"); floor > 0) {
        if (const auto pay = d.payout_value(); pay && *pay < floor)
            return skip(format("払い出しが下限未満（%.2f < %.2f）", *pay, floor));
    }

    // 16. TOUCH: only when the broker's target distance is within c × σ.
    std::string touch_note;
    if (want.product == "TOUCH") {
        const double c =
            cfg.find("touch_c") != cfg.end() ? get_num(cfg, "touch_c") : TOUCH_C_MISSING;
        if (!want.sig || *want.sig <= 0)
            return skip("タッチはσが要ります（合図に sig=0.28 のように付けてください）");
        const double sigma = *want.sig;
        if (!strikes)
            return skip("タッチは目標距離を読めないと建てられません（条件の配信が要ります）");
        const auto strike = strikes->get(*m.name);
        if (!strike) {
            strikes->need(*m.name);
            return skip(
                format("タッチ：%s の目標距離がまだ分かりません（購読を始めました）", *m.name));
        }
        const auto rate = strikes->rate(*m.name);
        if (!rate) return skip("タッチ：現値が読めません");
        // An asset without pips (gold, crypto) cannot be measured and passes.
        const double dist = std::abs(to_pips(want.asset, strike->first - *rate).value_or(0.0));
        const double limit = c * sigma;
        if (above(dist, limit)) {
            d.reason = format("タッチ：目標が遠い（d=%.2f pips σ=%.2f c=%.2f ／ 上限%.2f）", dist,
                              sigma, c, limit);
            return d;
        }
        touch_note = format("d=%.2f pips σ=%.2f c=%.2f", dist, sigma, c);
    }

    // 17. Stake.
    const Stake s = stake(cfg, balance, st.start_balance ? st.start_balance : balance,
                          st.streak_loss, st.streak_win);
    if (!s.ok) return skip(s.note);

    // 18. Go.
    d.go = true;
    d.paper = paper;
    d.amount = s.amount;
    d.note = s.note;
    if (!touch_note.empty()) d.note += (d.note.empty() ? "" : " / ") + touch_note;
    return d;
}

Slip slip_pips(std::string_view selection, std::string_view asset, std::optional<double> ref_strike,
               std::optional<double> now_strike) {
    if (!ref_strike || !now_strike) return {std::nullopt, "比べる条件がありません"};
    const auto d = to_pips(asset, *now_strike - *ref_strike);
    if (!d)
        return {std::nullopt, format("この銘柄のpipsを決められません（%s）", std::string(asset))};
    const std::string side = upper_ascii(trim(selection));
    double adverse = 0;
    // A HIGH position wins above the strike, so a strike that rose is worse for it.
    if (side == "HIGH")
        adverse = *d;
    else if (side == "LOW")
        adverse = -*d;
    else
        return {std::nullopt, format("方向が分かりません（%s）", std::string(selection))};
    adverse += 0.0;  // no "-0" for an unmoved strike
    if (above(adverse, 0.0)) return {adverse, format("不利に%.2f pips", adverse)};
    return {adverse, format("有利に%.2f pips", std::abs(adverse))};
}

Verdict slip_ok(const Record& cfg, std::string_view selection, std::string_view asset,
                std::optional<double> ref_strike, std::optional<double> now_strike) {
    if (!get_bool(cfg, "slip_on")) return {true, {}};
    const Slip s = slip_pips(selection, asset, ref_strike, now_strike);
    if (!s.adverse) {
        if (get_bool(cfg, "slip_need_ref"))
            return {false, format("スリッページを測れません（%s）", s.text)};
        return {true, format("スリッページを測れませんが通します（%s）", s.text)};
    }
    const double tol = get_num(cfg, "slip_adverse_pips");
    if (above(*s.adverse, tol)) return {false, format("条件が%s（許容%.2f pips）", s.text, tol)};
    const double favour = std::max(0.0, -*s.adverse);
    if (!get_bool(cfg, "slip_favor") && above(favour, tol))
        return {false, format("条件が%s（ズレを許さない設定・許容%.2f pips）", s.text, tol)};
    if (const double most = get_num(cfg, "slip_favor_max"); most > 0 && above(favour, most))
        return {false, format("条件が%s … 離れすぎです（上限%.2f pips）", s.text, most)};
    return {true, s.text};
}

}  // namespace belnox::decision
