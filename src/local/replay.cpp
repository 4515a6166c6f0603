/*
 * Replays one family's trades under a Plan and reports what would have been kept, restaked or
 * removed. set fills the plan from "key=value" texts checked against the decision module, and
 * needs says when a starting balance is missing. run turns each trade into two events, an order at
 * its entry time and a result at its settlement, sorts them by time with results first on a tie,
 * and walks them through one d::Runtime. On each order the gates run in turn; on each result the
 * family's counters and the balance move. Trades that pass keep their recorded outcome, scaled to
 * the stake d::stake gives. table and json render a Result for one family.
 */
#include "local/replay.hpp"

#include "broker/contracts.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/engine.hpp"
#include "decision/stake.hpp"
#include "platform/large_pages.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace belnox::local::replay {
namespace d = belnox::decision;
namespace {

// An empty list keeps both directions. Matching ignores case, so sides "high" keeps a trade whose
// side is "HIGH".
bool keeps_side(const std::string& sides, const std::string& side) {
    const auto items = comma_items(sides);
    if (items.empty()) return true;
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& s) { return upper_ascii(s) == upper_ascii(side); });
}

// One trade's moments: its order (entry) and its result (settlement).
struct Event {
    double at = 0;
    int kind = 0;  // 0 result, 1 order: a result written in the same second came first
    // Index into the trades vector handed to run.
    std::size_t trade = 0;
};

}  // namespace

// Splits at the first '=', so a value may itself contain '='. Each accepted call appends its key
// to `changed`, so a key set twice is listed twice.
std::optional<std::string> set(Plan& plan, std::string_view assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
        return format("「%s」は 設定名=値 の形で書いてください", std::string(assignment));
    const std::string key = trim(assignment.substr(0, eq));
    const std::string value = trim(assignment.substr(eq + 1));
    if (key == "sides") {
        for (const auto& s : comma_items(value))
            if (upper_ascii(s) != "HIGH" && upper_ascii(s) != "LOW")
                return format("sides … HIGH か LOW で書いてください（%s）", s);
        plan.sides = value;
    } else {
        // "name" is refused even if it has a spec.
        if (key == "name" || !d::spec_of(key)) return format("%s … 知らない設定です", key);
        // The rules read these as one of a few words; any other would act as the default.
        static const std::map<std::string, std::vector<std::string>> WORDS = {
            {"stake_mode", {"fixed", "pct"}},
            {"stake_base", {"now", "day", "fix"}},
            {"on_limit", {"stop", "day", "shrink"}}};
        // A value outside the listed words is refused here, before d::check runs, so
        // stake_mode=percent never reaches it.
        if (auto w = WORDS.find(key);
            w != WORDS.end() &&
            std::find(w->second.begin(), w->second.end(), value) == w->second.end())
            return format("%s … %s のどれかで書いてください（%s）", key, join(w->second, " / "),
                          value);
        const d::Check c = d::check(key, d::Value{value});
        // A check that passes without giving a converted value is refused too.
        if (!c.ok || !c.value) return format("%s … %s（%s）", key, c.reason, value);
        plan.cfg[key] = *c.value;
    }
    plan.changed.push_back(key);
    return std::nullopt;
}

std::optional<std::string> needs(const Plan& plan) {
    if (plan.balance) return std::nullopt;
    // A percentage stake based on "fix" needs no balance, so only the other bases ask for one.
    if (d::get_text(plan.cfg, "stake_mode") == d::STAKE_PCT &&
        d::get_text(plan.cfg, "stake_base") != "fix")
        return "残高の％で賭ける再生には、始めの残高が要ります（--balance で指定してください）";
    if (d::get_int(plan.cfg, "balance_floor") > 0)
        return "残高の下限を見る再生には、始めの残高が要ります（--balance で指定してください）";
    return std::nullopt;
}

Result run(const std::vector<stats::Trade>& trades, const Plan& plan) {
    Result r;
    std::vector<stats::Step> actual;
    actual.reserve(trades.size());
    // The actual curve covers every trade handed in, with its recorded profit, including trades
    // removed below.
    for (const auto& t : trades) actual.push_back({stats::day_of(t), t.profit});
    r.actual = stats::curve(actual);
    // Each trade is kept or removed, with a copy of it: room for all of them either way.
    platform::reserve_large(r.kept, trades.size());
    platform::reserve_large(r.removed, trades.size());

    std::vector<Event> events;
    platform::reserve_large(events, 2 * trades.size());
    std::vector<double> settles(trades.size(), 0);
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const auto& t = trades[i];
        const auto in = local_epoch(t.time);
        // A trade whose entry time cannot be read gets no events, so it never reaches the gates or
        // the replayed curve.
        if (!in) {
            r.removed.push_back({t, "記録の時刻が読めません"});
            continue;
        }
        // A result written long after its close (by the next run after a restart) still
        // settled at the contract's close as far as the trade's slot is concerned; the
        // counters take it in when it was written, as the run that wrote it did.
        const auto out = t.settled.empty() ? std::nullopt : local_epoch(t.settled);
        // Settlement is the recorded time, else the contract's close from entry, and never earlier
        // than entry: entry 100 with a recorded settlement of 90 settles at 100.
        settles[i] = std::max(*in, out.value_or(broker::closes_at(t.contract, *in)));
        events.push_back({*in, 1, i});
        events.push_back({settles[i], 0, i});
    }
    // A stable sort keeps trade order when time and kind tie. Putting results first means a slot
    // freed at second t is free for an order at t.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.at != b.at ? a.at < b.at : a.kind < b.kind;
    });

    const d::Record& cfg = plan.cfg;
    // The runtime starts at the first event's time, or at 0 when there are no events.
    d::Runtime rt(events.empty() ? 0.0 : events.front().at);
    std::optional<double> balance = plan.balance;
    std::vector<std::optional<std::size_t>> kept_at(trades.size());
    for (const Event& ev : events) {
        const stats::Trade& t = trades[ev.trade];
        const double now = ev.at;
        if (ev.kind == 0) {
            // Only kept trades touch the counters; the results of removed and record-only trades
            // are skipped.
            if (!kept_at[ev.trade]) continue;
            const Kept& k = r.kept[*kept_at[ev.trade]];
            auto& st = rt.st(t.family, now);
            // The family's state is rolled to `now` with the current balance before the result is
            // added.
            st.roll(balance, now);
            st.on_settled(static_cast<double>(k.profit));
            // The stake was taken off at order time, so stake plus profit returns it: a 1000 stake
            // that wins 850 adds 1850, and a loss of −1000 adds 0.
            if (balance) *balance += static_cast<double>(k.stake + k.profit);
            continue;
        }
        auto remove = [&](std::string why) { r.removed.push_back({t, std::move(why)}); };
        // The gates run in this order and the first refusal gives the reason, so a trade outside
        // the hours is never checked against the limits.
        if (auto [ok, why] = d::in_hours(d::get_text(cfg, "hours"), now); !ok) {
            remove(why);
            continue;
        }
        if (auto [ok, why] = d::trade_day(cfg, now); !ok) {
            remove(why);
            continue;
        }
        if (auto [ok, why] = d::pair_ok(d::get_text(cfg, "pairs"), t.pair); !ok) {
            remove(why);
            continue;
        }
        if (!keeps_side(plan.sides, t.side)) {
            remove(format("向きが対象外です（%s）", t.side));
            continue;
        }
        auto& st = rt.st(t.family, now);
        const d::Limits limits = d::limits(cfg, st, balance, now);
        if (!limits.ok && !limits.paper) {
            remove(limits.reason);
            continue;
        }
        if (auto [ok, why] = d::room(cfg, rt, t.family, now); !ok) {
            remove(why);
            continue;
        }
        if (auto [ok, why] = d::cooled(cfg, rt, t.family, t.pair, now); !ok) {
            remove(why);
            continue;
        }
        // The slot is held until the earlier of the contract's close and the trade's settlement.
        const double until = std::min(broker::closes_at(t.contract, now), settles[ev.trade]);
        if (limits.paper) {
            // on_limit shrink: the family records the trade without ordering; it still holds
            // its slot and counts.
            rt.reserve(t.family, t.pair, t.contract, until, balance, now);
            remove(limits.reason + "（記録だけにしました）");
            continue;
        }
        // When the family has no start balance, the current balance serves as the base.
        const d::Stake s = d::stake(cfg, balance, st.start_balance ? st.start_balance : balance,
                                    st.streak_loss, st.streak_win);
        if (!s.ok) {
            remove(s.note);
            continue;
        }
        rt.reserve(t.family, t.pair, t.contract, until, balance, now);
        Kept k{t, s.amount, t.profit, s.note};
        if (t.stake > 0) {
            // The recorded profit is scaled to the new stake: stake 1000 with profit 800, replayed
            // at 2000, gives 1600. llround rounds halves away from zero.
            k.profit = std::llround(static_cast<double>(t.profit) * static_cast<double>(s.amount) /
                                    static_cast<double>(t.stake));
        } else {
            // No recorded stake to scale from: the trade stays as it was.
            k.stake = 0;
            k.note = "記録に金額が無いので、賭け金は変えません";
        }
        // A trade without a recorded stake keeps stake 0, so it is not counted as resized.
        if (k.stake != t.stake) ++r.resized;
        if (balance) *balance -= static_cast<double>(k.stake);
        // The index lets this trade's result event find its replayed stake and profit.
        kept_at[ev.trade] = r.kept.size();
        r.kept.push_back(std::move(k));
    }
    // Removed in the order they came (so already, but for trades with unreadable times).
    const auto earlier = [](const Removed& a, const Removed& b) {
        return a.trade.time < b.trade.time;
    };
    // Times are compared as text. Trades with unreadable times were pushed before any event ran,
    // so they can break the order; the sort only runs in that case.
    if (!std::is_sorted(r.removed.begin(), r.removed.end(), earlier))
        std::stable_sort(r.removed.begin(), r.removed.end(), earlier);
    std::vector<stats::Step> replayed;
    // The replayed curve follows the kept trades in the order they were placed.
    for (const auto& k : r.kept) replayed.push_back({stats::day_of(k.trade), k.profit});
    r.replayed = stats::curve(replayed);
    return r;
}

namespace {

// Each changed key shows the value now in cfg, so a key set twice appears twice, both times with
// its final value.
std::string changes(const Plan& plan) {
    std::vector<std::string> parts;
    for (const auto& key : plan.changed) {
        if (key == "sides")
            parts.push_back("sides=" + plan.sides);
        else
            parts.push_back(key + "=" + d::value_text(d::get_by_name(plan.cfg, key)));
    }
    return parts.empty() ? std::string("（なし・いまの設定のまま）") : join(parts, ", ");
}

std::string result_text(long long profit) {
    if (profit > 0) return "勝 " + signed_yen(profit);
    if (profit < 0) return "負 " + signed_yen(profit);
    return "引分 0円";
}

}  // namespace

std::string table(const Result& r, const Plan& plan, const std::string& family,
                  const std::string& env) {
    std::string out = format("■ %s の「もし…なら」（%s）\n", family, stats::env_caption(env));
    out += "  変えた設定: " + changes(plan) + "\n";
    // The balance is rounded to whole yen for display.
    if (plan.balance) out += format("  始めの残高: %s円\n", yen(std::llround(*plan.balance)));
    out +=
        "  各取引の結果と払い出しは記録のままです。再生は取引を外し、賭け金を変えるだけです"
        "（見送られた合図には結果が無いので再生できません）。\n\n";
    // The caption is left-aligned in 18 columns, and the two values are right-aligned in 16
    // columns each.
    auto line = [&](const std::string& caption, const std::string& a, const std::string& b) {
        out += "  " + pad_right(caption, 18) + pad_left(a, 16) + pad_left(b, 16) + "\n";
    };
    line("", "実際", "再生");
    line("取引", format("%d件", r.actual.trades), format("%d件", r.replayed.trades));
    line("損益", signed_yen(r.actual.profit), signed_yen(r.replayed.profit));
    line("最大ドローダウン", yen(r.actual.max_drawdown) + "円",
         yen(r.replayed.max_drawdown) + "円");
    line("最長連敗", format("%d", r.actual.longest_losing),
         format("%d", r.replayed.longest_losing));
    line("最悪の日", stats::worst_day_text(r.actual), stats::worst_day_text(r.replayed));
    out += format("\n  賭け金を変えた取引 %d件\n", r.resized);
    out += format("  外した取引 %d件\n", static_cast<long long>(r.removed.size()));
    for (const auto& x : r.removed) {
        std::string when = x.trade.time;
        // The 'T' of the ISO time becomes a space for reading.
        std::replace(when.begin(), when.end(), 'T', ' ');
        out += "    " + when + "  " + pad_right(x.trade.contract, 28) + " " +
               pad_right(result_text(x.trade.profit), 12) + " … " + x.reason + "\n";
    }
    return out;
}

std::string json(const std::vector<std::pair<std::string, Result>>& by_env, const Plan& plan,
                 const std::string& family) {
    nlohmann::ordered_json j;
    j["family"] = family;
    nlohmann::ordered_json set = nlohmann::ordered_json::object();
    for (const auto& key : plan.changed)
        set[key] = key == "sides" ? plan.sides : d::value_text(d::get_by_name(plan.cfg, key));
    j["set"] = set;
    // The balance is written as JSON null when none was given.
    j["balance"] = plan.balance ? nlohmann::ordered_json(*plan.balance) : nlohmann::ordered_json();
    j["replays"] = nlohmann::ordered_json::array();
    for (const auto& [env, r] : by_env) {
        nlohmann::ordered_json e;
        e["env"] = env;
        e["actual"] = stats::curve_json(r.actual);
        e["replayed"] = stats::curve_json(r.replayed);
        e["resized"] = r.resized;
        e["kept"] = nlohmann::ordered_json::array();
        for (const auto& k : r.kept)
            e["kept"].push_back({{"time", k.trade.time},
                                 {"trade", k.trade.trade_no},
                                 {"contract", k.trade.contract},
                                 {"recorded_stake", k.trade.stake},
                                 {"recorded_profit", k.trade.profit},
                                 {"stake", k.stake},
                                 {"profit", k.profit}});
        e["removed"] = nlohmann::ordered_json::array();
        for (const auto& x : r.removed)
            e["removed"].push_back({{"time", x.trade.time},
                                    {"trade", x.trade.trade_no},
                                    {"contract", x.trade.contract},
                                    {"profit", x.trade.profit},
                                    {"reason", x.reason}});
        j["replays"].push_back(std::move(e));
    }
    // dump(1) indents by one space per level, and a closing newline is added.
    return j.dump(1) + "\n";
}

}  // namespace belnox::local::replay
