// Stake sizing, day counters and trading limits.

#include "decision/stake.hpp"

#include <algorithm>
#include <cmath>

#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/news.hpp"

namespace belnox::decision {

namespace {

double clock(std::optional<double> now) { return now ? *now : now_epoch(); }

// Whole yen of a balance as shown in a note (fractions of a yen are dropped).
long long whole_yen(double v) { return static_cast<long long>(std::floor(v)); }

// Rounds down to a multiple of unit. The small allowance keeps products such as
// 100000 × 0.29 / 100 (28999.999…) on the multiple they are meant to be.
double round_down(double amount, long long unit) {
    const double u = static_cast<double>(std::max<long long>(unit, 1));
    return std::floor(amount / u + 1e-9) * u;
}

// "HH:MM" (one or two digits each, hours 0–23, minutes 0–59) → minute of the day.
std::optional<int> minute_of(std::string_view text) {
    const std::string t = trim(text);
    const auto colon = t.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto part = [](std::string_view p) -> std::optional<int> {
        if (p.empty() || p.size() > 2) return std::nullopt;
        for (char c : p)
            if (c < '0' || c > '9') return std::nullopt;
        return std::stoi(std::string(p));
    };
    const auto h = part(std::string_view(t).substr(0, colon));
    const auto m = part(std::string_view(t).substr(colon + 1));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

}  // namespace

Stake stake(const Record& cfg, std::optional<double> balance,
            std::optional<double> day_start_balance, int streak_loss, int streak_win) {
    std::vector<std::string> notes;
    const long long unit = std::max<long long>(get_int(cfg, "stake_round"), 1);
    const std::string mode = get_text(cfg, "stake_mode");
    double amount = 0;

    if (mode == STAKE_PCT) {
        const std::string base_kind = get_text(cfg, "stake_base");
        const double pct = get_num(cfg, "stake_pct");
        std::optional<double> base;
        if (base_kind == "fix")
            base = static_cast<double>(get_int(cfg, "stake_base_fix"));
        else if (base_kind == "day")
            base = day_start_balance ? day_start_balance : balance;
        else
            base = balance;
        // Without a known balance there is nothing to take a percentage of, and no figure
        // may stand in for it: the signal is skipped with this reason.
        if (!base)
            return {false, 0,
                    format("★残高がまだ分からないので、残高の%.2f%%で賭け金を決められません", pct)};
        amount = *base * pct / 100.0;
        notes.push_back(format("残高の%.2f%%（基準%s円）", pct, yen(whole_yen(*base))));
    } else if (mode == STAKE_RISK) {
        amount = static_cast<double>(get_int(cfg, "stake_min"));
        notes.emplace_back("固定リスク");
    } else {
        amount = static_cast<double>(get_int(cfg, "amount"));
        notes.emplace_back("固定");
    }

    if (get_bool(cfg, "mart_on") && streak_loss > 0) {
        const int steps =
            static_cast<int>(std::min<long long>(streak_loss, get_int(cfg, "mart_steps")));
        const double mult = get_num(cfg, "mart_mult");
        amount *= std::pow(mult, steps);
        notes.push_back(format("マーチン%d段（×%.2f）", steps, mult));
        const long long cap = get_int(cfg, "mart_cap");
        if (amount > static_cast<double>(cap)) {
            amount = static_cast<double>(cap);
            notes.push_back(format("★1回の上限 %s円で頭打ち", yen(cap)));
        }
    }

    if (get_bool(cfg, "anti_on") && streak_win > 0) {
        const double mult = get_num(cfg, "anti_mult");
        amount *= mult;
        notes.push_back(format("連勝で×%.2f", mult));
    }

    amount = round_down(amount, unit);

    const long long lo = get_int(cfg, "stake_min"), hi = get_int(cfg, "stake_max");
    if (amount < static_cast<double>(lo)) amount = static_cast<double>(lo);
    if (amount > static_cast<double>(hi)) {
        amount = static_cast<double>(hi);
        notes.push_back(format("上限 %s円", yen(hi)));
    }
    if (amount < static_cast<double>(MIN_JPY)) {
        amount = static_cast<double>(MIN_JPY);
        notes.emplace_back("★最低1,000円に引き上げ");
    }

    if (balance && *balance != 0.0 && amount > *balance) {
        amount = round_down(*balance, unit);
        notes.emplace_back("★残高まで");
        if (amount <= 0)
            return {false, 0, format("★残高が足りません（残高%s円）", yen(whole_yen(*balance)))};
    }
    return {true, static_cast<long long>(amount), join(notes, " / ")};
}

MartingaleRun martingale_worst(const Record& cfg, std::optional<double> balance,
                               std::optional<double> day_start_balance) {
    MartingaleRun run;
    if (!get_bool(cfg, "mart_on")) return run;
    const long long steps = get_int(cfg, "mart_steps");
    for (long long i = 0; i <= steps; ++i) {
        if (i > 0 && balance && *balance <= 0) break;  // the earlier stakes spent it all
        const Stake s = stake(cfg, balance, day_start_balance ? day_start_balance : balance,
                              static_cast<int>(i), 0);
        if (!s.ok) {
            // Nothing to take a percentage of yet: say the most it can be, never less.
            if (!balance && run.stakes.empty())
                return {(steps + 1) * get_int(cfg, "stake_max"), {}, true};
            break;  // the balance is spent
        }
        run.stakes.push_back(s.amount);
        run.total += s.amount;
        if (balance) *balance -= static_cast<double>(s.amount);
    }
    return run;
}

double week_start(std::optional<double> now) {
    const LocalTime lt = local_time(clock(now));
    return from_local(lt.year, lt.month, lt.day - lt.weekday);  // mktime takes day 0 and below
}

double streak_lock_end(double now, long long minutes) {
    const LocalTime lt = local_time(now);
    const double midnight = from_local(lt.year, lt.month, lt.day + 1);  // mktime rolls over
    return std::min(now + static_cast<double>(minutes) * 60.0, midnight);
}

DayState::DayState(std::optional<double> now) {
    const double t = clock(now);
    day = local_date_iso(t);
    week = local_time(t).iso_week;
}

void DayState::roll(std::optional<double> balance, std::optional<double> now) {
    const double t = clock(now);
    const std::string today = local_date_iso(t);
    if (today != day) {
        day = today;
        n = loss = win = 0;
        streak_loss = streak_win = 0;
        locked_until.reset();
        start_balance = balance;
    }
    // Only the week number is compared, as the counter is meant for the running week.
    if (const int w = local_time(t).iso_week; w != week) {
        week = w;
        week_loss = 0;
    }
    if (!start_balance && balance) start_balance = balance;
}

void DayState::on_settled(double profit) {
    // Half a yen goes to the even neighbour (the default rounding mode).
    const long long p = static_cast<long long>(std::nearbyint(profit));
    if (p > 0) {
        win += p;
        ++streak_win;
        streak_loss = 0;
        // A won trade ends a losing-streak lock for good.
        locked_until.reset();
    } else if (p < 0) {
        loss += -p;
        week_loss += -p;
        ++streak_loss;
        streak_win = 0;
    }
    // Exactly 0 is a refund (close at the strike): it neither extends nor breaks a run.
}

Verdict can_trade(const Record& cfg, DayState& st, std::optional<double> balance,
                  std::optional<double> now) {
    const double t = clock(now);
    st.roll(balance, t);

    if (st.locked_until && t < *st.locked_until) {
        const LocalTime end = local_time(*st.locked_until);
        return {false, format("連敗でロック中（%02d:%02dまで）", end.hour, end.minute)};
    }
    if (const long long m = get_int(cfg, "day_max_n"); m > 0 && st.n >= m)
        return {false, format("1日の回数の上限（%d回）に達しました", m)};
    if (const long long m = get_int(cfg, "day_max_loss"); m > 0 && st.loss >= m)
        return {false, format("1日の負けの上限（%s円）に達しました", yen(m))};
    if (const long long m = get_int(cfg, "day_max_win"); m > 0 && st.win >= m)
        return {false, format("1日の勝ちの目標（%s円）に届いたので終わります", yen(m))};
    if (const long long m = get_int(cfg, "week_max_loss"); m > 0 && st.week_loss >= m)
        return {false, format("週次の負けの上限（%s円）に達しました", yen(m))};
    if (const long long m = get_int(cfg, "streak_n"); m > 0 && st.streak_loss >= m) {
        const long long minutes = get_int(cfg, "streak_min");
        st.locked_until = streak_lock_end(t, minutes);
        return {false, format("%d連敗したので%d分止めます", st.streak_loss, minutes)};
    }
    if (const long long floor = get_int(cfg, "balance_floor");
        floor > 0 && balance && *balance < static_cast<double>(floor))
        return {false, format("残高が下限（%s円）を割りました", yen(floor))};
    return {true, {}};
}

Verdict in_hours(std::string_view spec, std::optional<double> now) {
    if (trim(spec).empty()) return {true, {}};
    const LocalTime lt = local_time(clock(now));
    const int c = lt.hour * 60 + lt.minute;
    for (const auto& item : split(spec, ',')) {
        const auto dash = item.find('-');
        if (dash == std::string::npos) continue;
        const auto start = minute_of(std::string_view(item).substr(0, dash));
        const auto end = minute_of(std::string_view(item).substr(dash + 1));
        if (!start || !end) continue;
        const bool inside = *start <= *end ? (*start <= c && c <= *end)   // same day
                                           : (c >= *start || c <= *end);  // over midnight
        if (inside) return {true, {}};
    }
    return {false, format("取引する時間帯の外です（%s）", std::string(spec))};
}

Verdict in_news(std::string_view spec, long long before, long long after,
                std::optional<double> now) {
    if (trim(spec).empty()) return {false, {}};
    const double t = clock(now);
    const LocalTime lt = local_time(t);
    const long long c = lt.hour * 60 + lt.minute;
    // A window reaches over midnight (news at 00:00 blocks 23:45 of the evening before), so
    // each item is also read on yesterday's and tomorrow's date, in minutes from today's
    // midnight. Japan time has no daylight saving: a day is always 24 hours.
    constexpr long long DAY = 24 * 60;
    const std::pair<std::string, long long> days[] = {{local_date_iso(t - 86400), -DAY},
                                                      {local_date_iso(t), 0},
                                                      {local_date_iso(t + 86400), DAY}};
    for (const auto& item : news::parse(spec)) {
        const auto m = minute_of(item.time);
        if (!m) continue;
        for (const auto& [date, shift] : days) {
            // A dated item happens on that local date only.
            if (!item.date.empty() && item.date != date) continue;
            const long long at = *m + shift;
            if (at - before <= c && c <= at + after)
                return {true,
                        format("指標の前後です（%s の −%d〜+%d分）", item.text, before, after)};
        }
    }
    return {false, {}};
}

Verdict pair_ok(std::string_view spec, std::string_view asset) {
    if (trim(spec).empty()) return {true, {}};
    const std::string want = upper_ascii(trim(asset));
    for (const auto& item : comma_items(spec)) {
        std::string code = upper_ascii(item);
        code.erase(std::remove(code.begin(), code.end(), '/'), code.end());
        if (code == want) return {true, {}};
    }
    return {false, format("対象の通貨ペアではありません（%s）", std::string(spec))};
}

}  // namespace belnox::decision
