/*
 * Turns the history reader's rows into settled trades, then builds per-environment reports from
 * them: add accumulates counts, profit and payouts into a group, and finish derives rate, Wilson
 * interval, average payout, break-even and mark once every trade is in. report makes one separate
 * pass for practice and one for live, grouping each environment's trades by the chosen key and
 * building an equity curve from them in entry-time order. table, csv and json only render finished
 * reports, and the Scope they take only shapes headings and counts. The calls go settled, then
 * report, then a renderer.
 */
#include "local/stats.hpp"

#include "broker/contracts.hpp"
#include "common/csv.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/large_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace belnox::local::stats {
namespace {

// Both tables are indexed by the value weekday_of_date returns, entry 0 being Mon; DAY_CODE gives
// a group's key and DAY_LABEL its shown label.
constexpr std::array<const char*, 7> DAY_CODE = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> DAY_LABEL = {"月", "火", "水", "木", "金", "土", "日"};

// A fraction as a percentage with one decimal: 0.5238 gives "52.4%".
std::string pct(double v) { return format("%.1f%%", v * 100.0); }

// A days value of 30 gives "直近30日" (last 30 days) and no days gives "全期間" (all time); %.0f rounds
// a fractional day count.
std::string period(const Scope& s) {
    return s.days ? format("直近%.0f日", *s.days) : std::string("全期間");
}

}  // namespace

// The walk runs from the back because the reader gives entries newest first, so out is filled
// oldest first without a separate reverse. A row without a trade number or without a profit has
// not settled and is dropped without being counted; an excluded trade number is dropped and
// counted. Fields are moved out of the rows, which is why entries is taken by value.
std::vector<Trade> settled(std::vector<history::Row> entries, const history::Exclusions& ex,
                           long long* excluded) {
    std::vector<Trade> out;
    // Room for every entry, the most that can be kept.
    platform::reserve_large(out, entries.size());
    long long left_out = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        history::Row& e = *it;
        if (e.trade_no.empty() || !e.profit) continue;
        if (ex.count(e.trade_no)) {
            ++left_out;
            continue;
        }
        Trade t;
        // The contract name is parsed before its string is moved into t.contract below; any part
        // the parse lacks becomes an empty string.
        auto c = broker::parse_contract(e.contract);
        t.time = std::move(e.time);
        // An absent settlement time becomes empty, which day_of reads as unknown.
        t.settled = std::move(e.settle_time).value_or("");
        t.env = std::move(e.env);
        t.family = std::move(e.family);
        t.contract = std::move(e.contract);
        t.trade_no = std::move(e.trade_no);
        t.pair = std::move(c.asset).value_or("");
        t.duration = std::move(c.duration).value_or("");
        t.side = std::move(c.selection).value_or("");
        t.stake = e.amount.value_or(0);
        t.profit = *e.profit;
        t.payout = e.payout;
        out.push_back(std::move(t));
    }
    // In entry order; the file's order where the times are the same (mostly so already).
    const auto earlier = [](const Trade& a, const Trade& b) { return a.time < b.time; };
    // Checking first costs one pass and skips the sort whenever the file was already in time
    // order.
    if (!std::is_sorted(out.begin(), out.end(), earlier))
        std::stable_sort(out.begin(), out.end(), earlier);
    // The count is optional; a null pointer skips it.
    if (excluded) *excluded = left_out;
    return out;
}

// The first ten characters are the date part of an ISO time: "2026-10-20T15:00:00" gives
// "2026-10-20". A shorter string comes back whole.
std::string day_of(const Trade& t) {
    return (t.settled.empty() ? t.time : t.settled).substr(0, 10);
}

// The match is exact and case-sensitive; an unknown name gives nothing, so the caller can report
// it.
std::optional<By> by_named(std::string_view name) {
    if (name == "hour") return By::hour;
    if (name == "weekday") return By::weekday;
    if (name == "pair") return By::pair;
    if (name == "duration") return By::duration;
    if (name == "side") return By::side;
    return std::nullopt;
}

const char* by_caption(By by) {
    switch (by) {
        case By::hour:
            return "時間帯";
        case By::weekday:
            return "曜日";
        case By::pair:
            return "通貨ペア";
        case By::duration:
            return "判定時間";
        case By::side:
            return "向き";
    }
    return "";
}

Interval wilson(long long wins, long long n) {
    if (n <= 0) return {0, 0};
    constexpr double z = 1.959963984540054;
    const double nn = static_cast<double>(n);
    const double p = static_cast<double>(wins) / nn;
    const double z2 = z * z;
    const double centre = (p + z2 / (2 * nn)) / (1 + z2 / nn);
    const double half = z / (1 + z2 / nn) * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

const char* mark_text(Mark m) {
    switch (m) {
        case Mark::losing:
            return "負け越し";
        case Mark::unknown:
            return "まだ分からない";
        case Mark::winning:
            return "勝ち越し";
        case Mark::none:
            return "";
    }
    return "";
}

// Sets only key, label and order; the counts stay zero until add. Characters 11–12 of the entry
// time are the hour, so "2026-10-20T09:30:00" gives order 9, key "09" and label "09時"; a time
// shorter than 13 characters gives key and label "?" with order -1, which sorts before every real
// hour.
Group group_of(const Trade& t, By by) {
    Group g;
    switch (by) {
        case By::hour: {
            const int h = t.time.size() >= 13 ? std::atoi(t.time.substr(11, 2).c_str()) : -1;
            g.order = h;
            g.key = format("%02d", h);
            g.label = g.key + "時";
            if (h < 0) g.key = g.label = "?";
            break;
        }
        // Without a weekday, order 7 puts "?" after Sunday.
        case By::weekday: {
            const auto d = weekday_of_date(t.time);
            g.order = d.value_or(7);
            g.key = d ? DAY_CODE[static_cast<std::size_t>(*d)] : "?";
            g.label = d ? DAY_LABEL[static_cast<std::size_t>(*d)] : "?";
            break;
        }
        // Pair, duration and side keep order 0, so report's map sorts these groups by key alone.
        case By::pair:
            g.key = t.pair;
            break;
        case By::duration:
            g.key = t.duration;
            break;
        case By::side:
            g.key = t.side;
            break;
    }
    // An empty key, such as a contract with no pair, becomes "?" so those trades still share one
    // group.
    if (g.key.empty()) g.key = "?";
    if (g.label.empty()) g.label = g.key;
    return g;
}

// A profit of exactly 0 counts as a tie. Only positive payouts enter the average, so a missing or
// zero payout neither pulls it down nor lets break_even divide by zero.
void add(Group& g, const Trade& t) {
    ++g.trades;
    if (t.profit > 0)
        ++g.wins;
    else if (t.profit < 0)
        ++g.losses;
    else
        ++g.ties;
    g.profit += t.profit;
    if (t.payout && *t.payout > 0) {
        g.payout_sum += *t.payout;
        ++g.payout_n;
    }
}

void finish(Group& g) {
    const long long decided = g.wins + g.losses;
    if (decided > 0) {
        g.rate = static_cast<double>(g.wins) / static_cast<double>(decided);
        g.interval = wilson(g.wins, decided);
    }
    if (g.payout_n > 0) {
        g.payout = g.payout_sum / static_cast<double>(g.payout_n);
        g.break_even = 1.0 / *g.payout;
    }
    g.mark = Mark::none;
    if (g.interval && g.break_even) {
        if (g.interval->high < *g.break_even)
            g.mark = Mark::losing;
        else if (g.interval->low > *g.break_even)
            g.mark = Mark::winning;
        else
            g.mark = Mark::unknown;
    }
}

// Steps are taken in the order given. peak starts at 0, so losses from the very start count as
// drawdown: profits -100, +300, -500 give equity -100, 200, -300, peak 200 and max_drawdown 500.
// run counts consecutive losses; a tie leaves it as it is and a win resets it.
Curve curve(const std::vector<Step>& steps) {
    Curve c;
    long long peak = 0;
    int run = 0;
    std::map<std::string, long long> days;
    for (const Step& s : steps) {
        ++c.trades;
        c.profit += s.profit;
        c.equity.push_back(c.profit);
        peak = std::max(peak, c.profit);
        c.max_drawdown = std::max(c.max_drawdown, peak - c.profit);
        if (s.profit < 0)
            c.longest_losing = std::max(c.longest_losing, ++run);
        else if (s.profit > 0)
            run = 0;
        days[s.day] += s.profit;
    }
    for (const auto& [day, profit] : days) {
        // Days come out of the map in date order and only a strictly lower total replaces the
        // worst, so on equal totals the earliest date wins; the first day always sets the starting
        // value, even with a positive total.
        if (c.worst_day.empty() || profit < c.worst_day_profit) {
            c.worst_day = day;
            c.worst_day_profit = profit;
        }
    }
    return c;
}

// Reads worst_day as an ISO date: "2026-10-19" gives "10/19" followed by the signed yen total.
std::string worst_day_text(const Curve& c) {
    if (c.worst_day.empty()) return "—";
    return c.worst_day.substr(5, 2) + "/" + c.worst_day.substr(8, 2) + " " +
           signed_yen(c.worst_day_profit);
}

// Each environment is a separate pass over all trades, practice first, and one with no trades
// gives no report, so the result has zero, one or two entries. Groups are keyed by (order, key),
// so hours and weekdays sort by their number and the rest by key string. Trades of any other
// environment name are never reported.
std::vector<Report> report(const std::vector<Trade>& trades, By by) {
    std::vector<Report> out;
    for (const char* env : {"practice", "live"}) {
        Report r;
        r.env = env;
        std::map<std::pair<int, std::string>, Group> groups;
        std::vector<Step> steps;
        for (const Trade& t : trades) {
            if (t.env != env) continue;
            add(r.total, t);
            Group g = group_of(t, by);
            // try_emplace stores the first trade's group, with its key and label, only when the
            // group is new; add then counts every trade, the first included.
            auto [it, fresh] = groups.try_emplace({g.order, g.key}, g);
            add(it->second, t);
            steps.push_back({day_of(t), t.profit});
        }
        // An environment without trades is skipped before anything is finished or pushed.
        if (steps.empty()) continue;
        r.total.key = r.total.label = "合計";
        finish(r.total);
        // Groups can be moved out because the map is not used after this loop.
        for (auto& [key, g] : groups) {
            finish(g);
            r.groups.push_back(std::move(g));
        }
        r.curve = curve(steps);
        out.push_back(std::move(r));
    }
    return out;
}

std::string env_caption(const std::string& env) {
    // Any other environment name is shown as it stands.
    return env == "live" ? "本番" : env == "practice" ? "練習" : env;
}

namespace {

// An unset rate or interval, meaning no decided trades, shows as a dash.
std::string rate_text(const Group& g) { return g.rate ? pct(*g.rate) : "—"; }
std::string interval_text(const Group& g) {
    return g.interval ? format("%.1f〜%.1f%%", g.interval->low * 100, g.interval->high * 100) : "—";
}

}  // namespace

// Each report gets a heading naming the family (or all signals), environment and period, the
// total's line, the drawdown and longest losing run, the excluded count when there is one, a
// column header and one fixed-width row per group. With no reports, only a heading and a
// no-settled-trades line are written.
std::string table(const std::vector<Report>& reports, By by, const Scope& scope) {
    const std::string who = scope.family.empty() ? "全シグナル" : scope.family;
    std::string out;
    if (reports.empty()) {
        out = format("■ %s（%s）\n  判定済みの取引がまだありません。\n", who, period(scope));
        if (scope.excluded > 0)
            out += format("  （除外ファイルで数えない取引 %d件）\n", scope.excluded);
        return out;
    }
    for (const Report& r : reports) {
        const Group& t = r.total;
        out += format("■ %s（%s・%s）\n", who, env_caption(r.env), period(scope));
        out += format("  取引 %d  勝ち %d  負け %d  引き分け %d  勝率 %s（95%%区間 %s）  損益 %s\n",
                      t.trades, t.wins, t.losses, t.ties, rate_text(t), interval_text(t),
                      signed_yen(t.profit));
        out += format("  最大ドローダウン %s円  最長連敗 %d\n", yen(r.curve.max_drawdown),
                      r.curve.longest_losing);
        if (scope.excluded > 0)
            out += format("  （除外ファイルで数えない取引 %d件）\n", scope.excluded);
        out += "  " + pad_right(by_caption(by), 10) + pad_left("取引", 6) + pad_left("勝ち", 6) +
               pad_left("負け", 6) + pad_left("引分", 6) + pad_left("勝率", 8) +
               pad_left("95%区間", 14) + pad_left("損益", 12) + pad_left("平均払出", 10) +
               pad_left("分岐点", 8) + "  判定\n";
        for (const Group& g : r.groups) {
            out += "  " + pad_right(g.label, 10) + pad_left(std::to_string(g.trades), 6) +
                   pad_left(std::to_string(g.wins), 6) + pad_left(std::to_string(g.losses), 6) +
                   pad_left(std::to_string(g.ties), 6) + pad_left(rate_text(g), 8) +
                   pad_left(interval_text(g), 14) + pad_left(signed_yen(g.profit), 12) +
                   pad_left(g.payout ? format("%.2f倍", *g.payout) : "—", 10) +
                   pad_left(g.break_even ? pct(*g.break_even) : "—", 8) + "  " + mark_text(g.mark) +
                   "\n";
        }
        out += "\n";
    }
    out += "勝率は引き分け（返金）を除いた勝ち÷(勝ち＋負け)。分岐点は 1÷平均払い出し。\n";
    return out;
}

// One header line, then for each report every group row with the total last, under the key "合計".
// Unset numbers become empty cells and the rest get four decimals, so a rate of 0.6 is written
// "0.6000"; the environment is its raw name, not its caption.
std::string csv(const std::vector<Report>& reports, By by) {
    std::string out = csv_line({"環境", by_caption(by), "取引", "勝ち", "負け", "引き分け", "勝率",
                                "下限", "上限", "損益", "平均払い出し", "分岐点", "判定"});
    auto num = [](std::optional<double> v, const char* f) { return v ? format(f, *v) : ""; };
    for (const Report& r : reports) {
        // A copy, so the total can be appended as the last row without touching the report.
        std::vector<Group> rows = r.groups;
        rows.push_back(r.total);
        for (const Group& g : rows) {
            out +=
                csv_line({r.env, g.key, std::to_string(g.trades), std::to_string(g.wins),
                          std::to_string(g.losses), std::to_string(g.ties), num(g.rate, "%.4f"),
                          num(g.interval ? std::optional(g.interval->low) : std::nullopt, "%.4f"),
                          num(g.interval ? std::optional(g.interval->high) : std::nullopt, "%.4f"),
                          std::to_string(g.profit), num(g.payout, "%.4f"),
                          num(g.break_even, "%.4f"), mark_text(g.mark)});
        }
    }
    return out;
}

namespace {

// Unset optional values become JSON null rather than being left out, so every group object has the
// same members in the same order.
nlohmann::ordered_json group_json(const Group& g) {
    nlohmann::ordered_json j;
    j["key"] = g.key;
    j["label"] = g.label;
    j["trades"] = g.trades;
    j["wins"] = g.wins;
    j["losses"] = g.losses;
    j["ties"] = g.ties;
    j["profit"] = g.profit;
    auto opt = [](std::optional<double> v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
    };
    j["win_rate"] = opt(g.rate);
    j["interval"] = g.interval ? nlohmann::ordered_json::array({g.interval->low, g.interval->high})
                               : nlohmann::ordered_json();
    j["average_payout"] = opt(g.payout);
    j["break_even"] = opt(g.break_even);
    // Indexed by the Mark value, so the entries follow the enum's order: none, losing, unknown,
    // winning.
    static const char* MARK[] = {"", "losing", "unknown", "winning"};
    j["mark"] = MARK[static_cast<int>(g.mark)];
    return j;
}

}  // namespace

// equity holds the running total after each trade, one number per trade.
nlohmann::ordered_json curve_json(const Curve& c) {
    nlohmann::ordered_json j;
    j["trades"] = c.trades;
    j["profit"] = c.profit;
    j["max_drawdown"] = c.max_drawdown;
    j["longest_losing"] = c.longest_losing;
    j["worst_day"] = c.worst_day;
    j["worst_day_profit"] = c.worst_day_profit;
    j["equity"] = c.equity;
    return j;
}

// BY follows the order of By's enumerators. days is null when the scope has none. dump(1) indents
// one space per level, and a newline ends the text.
std::string json(const std::vector<Report>& reports, By by, const Scope& scope) {
    static const char* BY[] = {"hour", "weekday", "pair", "duration", "side"};
    nlohmann::ordered_json j;
    j["family"] = scope.family;
    j["days"] = scope.days ? nlohmann::ordered_json(*scope.days) : nlohmann::ordered_json();
    j["by"] = BY[static_cast<int>(by)];
    j["excluded"] = scope.excluded;
    j["reports"] = nlohmann::ordered_json::array();
    for (const Report& r : reports) {
        nlohmann::ordered_json e;
        e["env"] = r.env;
        e["total"] = group_json(r.total);
        e["groups"] = nlohmann::ordered_json::array();
        for (const Group& g : r.groups) e["groups"].push_back(group_json(g));
        e["curve"] = curve_json(r.curve);
        j["reports"].push_back(std::move(e));
    }
    return j.dump(1) + "\n";
}

}  // namespace belnox::local::stats
