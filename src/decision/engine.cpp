// The decision for one signal, gate by gate, and the slippage gate.

#include "decision/engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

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

}  // namespace

Payout::Payout(std::string text)
    : text_(std::move(text)), value_(parse_number(text_)), kind_(Kind::text) {}

Payout::Payout(double number) : Payout(delivered(nlohmann::ordered_json(number))) {}

Payout Payout::delivered(const nlohmann::ordered_json& v) {
    if (v.is_string()) return Payout(v.get<std::string>());
    if (v.is_number()) return Payout(v.dump(), v.get<double>(), Kind::number);
    return Payout(v.dump(), std::nullopt, Kind::other);
}

std::string Decision::payout_text() const { return payout ? payout->text() : std::string(); }

std::optional<double> Decision::payout_value() const {
    return payout ? payout->value() : std::nullopt;
}

Clock Clock::real() {
    const double t = now_epoch();
    return {.local = t, .epoch = t};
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

void Runtime::reserve(const std::string& name, const std::string& asset, const std::string& text,
                      double until, std::optional<double> balance, double now) {
    open_until[name].push_back(until);
    last_pair[{name, asset}] = now;
    last_sig[text] = now;
    auto& st = this->st(name, now);
    st.roll(balance, now);
    st.n += 1;
}

Verdict trade_day(const Record& cfg, double now) {
    const char* code = WEEKDAY[static_cast<std::size_t>(local_time(now).weekday)];
    const std::string days = get_text(cfg, "days");
    if ((!comma_items(days).empty() && !lists_day(days, code)) ||
        lists_day(get_text(cfg, "skip_days"), code))
        return {false, format("%s は取引しない曜日です", code)};
    return {true, {}};
}

Limits limits(const Record& cfg, DayState& st, std::optional<double> balance, double now) {
    auto [ok, why] = can_trade(cfg, st, balance, now);
    return {ok, !ok && get_text(cfg, "on_limit") == ON_LIMIT_SHRINK, std::move(why)};
}

Verdict room(const Record& cfg, Runtime& rt, const std::string& family, double epoch) {
    if (const long long most = get_int(cfg, "max_open");
        static_cast<long long>(rt.opens(family, epoch).size()) >= most)
        return {false, format("同時に持てる本数の上限（%d本）", most)};
    return {true, {}};
}

Verdict cooled(const Record& cfg, const Runtime& rt, const std::string& family,
               const std::string& asset, double epoch) {
    if (const double cool = get_num(cfg, "cool_min"); cool > 0) {
        const auto last = rt.last_pair.find({family, asset});
        if (last != rt.last_pair.end() && epoch - last->second < cool * 60.0)
            return {false, format("同じペアの冷却中（%.0f分）", cool)};
    }
    return {true, {}};
}

namespace {

// What the gates have learnt about one signal so far; each gate fills in its part.
struct Pass {
    Pass(const Signal& s, const BrokerView& b, const Signals& c, Runtime& r, const Clock& t)
        : signal(s), broker(b), cfgs(c), rt(r), clock(t) {}

    const Signal& signal;
    const BrokerView& broker;
    const Signals& cfgs;
    Runtime& rt;
    Signals unknown;  // the defaults of a family not set up
    const Clock& clock;

    Want want;                            // read_alert
    const Record* cfg = nullptr;          // family_record
    const std::string* family = nullptr;  // family_record
    bool paper = false;                   // age_and_mode, day_limits
    DayState* day = nullptr;              // day_limits
    Match match;                          // contract
    Decision d;                           // payout: contract and payout
    std::string touch_note;               // touch_distance
    Stake stake;                          // stake_size
};

// A gate lets the signal go on (PASS) or ends the decision with its result, a skip.
using Outcome = std::optional<Decision>;
using Gate = Outcome (*)(Pass&);
constexpr std::nullopt_t PASS = std::nullopt;

namespace gates {

// The alert, parsed with the family's product. A family without settings is parsed with the
// product of the record it is about to get, so that its first signal already asks for the
// same product as every later one (a built-in TOUCH family would otherwise buy HIGHLOW
// once).
Outcome read_alert(Pass& p) {
    const std::string head = family_of(p.signal.text);
    const auto known = p.cfgs.find(head);
    const std::string product =
        get_text(known != p.cfgs.end() ? known->second : new_signal(head), "product");
    try {
        p.want = parse_alert(p.signal.text, product);
    } catch (const SignalError& e) {
        return skip(format("読めない合図: %s", e.what()));
    }
    return PASS;
}

// The family's record, the defaults for a name not set up; its duration setting replaces
// the alert's.
Outcome family_record(Pass& p) {
    auto found = p.cfgs.find(p.want.signal);
    if (found == p.cfgs.end())
        found = p.unknown.emplace(p.want.signal, new_signal(p.want.signal)).first;
    p.cfg = &found->second;
    p.family = &found->first;
    if (const auto dur = duration_override(*p.cfg)) p.want.duration = *dur;
    return PASS;
}

Outcome enabled(Pass& p) {
    if (!get_bool(*p.cfg, "enabled")) return skip("このシグナルは止めてあります");
    return PASS;
}

// Signals that waited in the spool while the system was down are not traded.
Outcome warm_up(Pass& p) {
    if (const double w = get_num(*p.cfg, "warmup_sec"); w > 0 && p.clock.epoch - p.rt.started < w)
        return skip(format("起動から%.0f秒は見送ります", w));
    return PASS;
}

// The same alert text reserved a moment ago.
Outcome duplicate(Pass& p) {
    if (const double w = get_num(*p.cfg, "no_dup_sec"); w > 0) {
        const auto last = p.rt.last_sig.find(std::string(p.signal.text));
        if (last != p.rt.last_sig.end() && p.clock.epoch - last->second < w)
            return skip(format("同じ合図が%.1f秒以内に来ました", w));
    }
    return PASS;
}

// The signal's age against max_age; the mode decides whether the trade is only recorded.
Outcome age_and_mode(Pass& p) {
    const std::string mode = get_text(*p.cfg, "mode");
    p.paper = mode == MODE_PAPER;
    const double sent = p.signal.sig_utc.value_or(0.0);  // 0 stands for an unknown signal time
    if (sent > 0) {
        const double age = p.clock.epoch - sent;
        if (const double limit = get_num(*p.cfg, "max_age"); limit > 0 && age > limit)
            return skip(format("古い合図（%.1f秒前・上限%.1f秒）", age, limit));
        // A time this far ahead is a clock that is wrong (the PC's or the writer's), and the
        // age limit would never end the order's retries.
        if (const double limit = get_num(*p.cfg, "max_age"); limit > 0 && -age > limit)
            return skip(
                format("合図の時刻が%.1f秒先です（時計がずれています・上限%.1f秒）", -age, limit));
        if (mode == MODE_LATE_PAPER && age > get_num(*p.cfg, "late_sec")) p.paper = true;
    }
    return PASS;
}

Outcome trading_hours(Pass& p) {
    if (auto [inside, why] = in_hours(get_text(*p.cfg, "hours"), p.clock.local); !inside)
        return skip(why);
    return PASS;
}

Outcome news_blackout(Pass& p) {
    if (auto [blocked, why] = in_news(get_text(*p.cfg, "news"), get_int(*p.cfg, "news_before"),
                                      get_int(*p.cfg, "news_after"), p.clock.local);
        blocked)
        return skip(why);
    return PASS;
}

Outcome weekdays(Pass& p) {
    if (auto [ok, why] = trade_day(*p.cfg, p.clock.local); !ok) return skip(why);
    return PASS;
}

Outcome allowed_pairs(Pass& p) {
    if (auto [ok, why] = pair_ok(get_text(*p.cfg, "pairs"), p.want.asset); !ok) return skip(why);
    return PASS;
}

// The day's limits. With shrink the family keeps recording, without ordering.
Outcome day_limits(Pass& p) {
    p.day = &p.rt.st(*p.family, p.clock.local);
    const Limits l = limits(*p.cfg, *p.day, p.broker.balance, p.clock.local);
    if (!l.ok && !l.paper) return skip(l.reason);
    p.paper = p.paper || l.paper;
    return PASS;
}

Outcome open_positions(Pass& p) {
    if (auto [ok, why] = room(*p.cfg, p.rt, *p.family, p.clock.epoch); !ok) return skip(why);
    return PASS;
}

Outcome cool_down(Pass& p) {
    if (auto [ok, why] = cooled(*p.cfg, p.rt, *p.family, p.want.asset, p.clock.epoch); !ok)
        return skip(why);
    return PASS;
}

Outcome contract(Pass& p) {
    p.match = match_contract(p.broker.rows, p.want);
    if (!p.match.name) return skip(p.match.reason);
    return PASS;
}

// The payout, passed on as delivered. One that does not read as a number does not stop the
// trade.
Outcome payout(Pass& p) {
    p.d.contract = p.match.name;
    if (p.match.row.is_object()) {
        const auto pay = p.match.row.find("payout_multiplier");
        if (pay != p.match.row.end() && !pay->is_null()) p.d.payout = Payout::delivered(*pay);
    }
    if (const double floor = get_num(*p.cfg, "min_payout"); floor > 0) {
        if (const auto pay = p.d.payout_value(); pay && *pay < floor)
            return skip(format("払い出しが下限未満（%.2f < %.2f）", *pay, floor));
    }
    return PASS;
}

// TOUCH: only when the broker's target distance is within c × σ. The distance skip carries
// the contract and the payout.
Outcome touch_distance(Pass& p) {
    if (p.want.product != "TOUCH") return PASS;
    const Record& cfg = *p.cfg;
    const std::string& name = *p.d.contract;
    const double c = cfg.find("touch_c") != cfg.end() ? get_num(cfg, "touch_c") : TOUCH_C_MISSING;
    if (!p.want.sig || *p.want.sig <= 0)
        return skip("タッチはσが要ります（合図に sig=0.28 のように付けてください）");
    const double sigma = *p.want.sig;
    StrikeSource* strikes = p.broker.strikes;
    if (!strikes) return skip("タッチは目標距離を読めないと建てられません（条件の配信が要ります）");
    const auto strike = strikes->get(name);
    if (!strike) {
        strikes->need(name);
        return skip(format("タッチ：%s の目標距離がまだ分かりません（購読を始めました）", name));
    }
    const auto rate = strikes->rate(name);
    if (!rate) return skip("タッチ：現値が読めません");
    // An asset without pips (gold, crypto) cannot be measured and passes.
    const double dist = std::abs(to_pips(p.want.asset, strike->first - *rate).value_or(0.0));
    const double limit = c * sigma;
    if (above(dist, limit)) {
        p.d.reason = format("タッチ：目標が遠い（d=%.2f pips σ=%.2f c=%.2f ／ 上限%.2f）", dist,
                            sigma, c, limit);
        return p.d;
    }
    p.touch_note = format("d=%.2f pips σ=%.2f c=%.2f", dist, sigma, c);
    return PASS;
}

Outcome stake_size(Pass& p) {
    const DayState& st = *p.day;
    p.stake =
        stake(*p.cfg, p.broker.balance, st.start_balance ? st.start_balance : p.broker.balance,
              st.streak_loss, st.streak_win);
    if (!p.stake.ok) return skip(p.stake.note);
    return PASS;
}

// The gates in their order; the first that ends the decision gives it.
constexpr Gate IN_ORDER[] = {
    read_alert,      // 1
    family_record,   // 2
    enabled,         // 3
    warm_up,         // 4
    duplicate,       // 5
    age_and_mode,    // 6
    trading_hours,   // 7
    news_blackout,   // 8
    weekdays,        // 9
    allowed_pairs,   // 10
    day_limits,      // 11
    open_positions,  // 12
    cool_down,       // 13
    contract,        // 14
    payout,          // 15
    touch_distance,  // 16
    stake_size,      // 17
};

}  // namespace gates

// Past every gate: the trade, with the stake and the TOUCH figures in its note.
Decision go(Pass& p) {
    Decision d = std::move(p.d);
    d.go = true;
    d.paper = p.paper;
    d.amount = p.stake.amount;
    d.note = p.stake.note;
    if (!p.touch_note.empty()) d.note += (d.note.empty() ? "" : " / ") + p.touch_note;
    return d;
}

}  // namespace

Decision decide(const Signal& signal, const BrokerView& broker, const Signals& cfgs, Runtime& rt,
                const Clock& clock) {
    Pass p{signal, broker, cfgs, rt, clock};
    for (const Gate gate : gates::IN_ORDER)
        if (Outcome stop = gate(p)) return std::move(*stop);
    return go(p);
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
