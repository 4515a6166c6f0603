#pragma once
// How much a family stakes on its next trade, and whether it may trade right now: the stake
// rule, the martingale preview, the day and week counters (DayState) and the limit checks.
// Every refusal carries a Japanese reason. Clock readings are local time; `now` is epoch
// seconds and defaults to the current time.
//
//   Stake s = stake(cfg, balance, st.start_balance ? st.start_balance : balance,
//                   st.streak_loss, st.streak_win);
//   if (!s.ok) skip(s.note);

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decision/settings.hpp"

namespace belnox::decision {

// The broker's smallest stake in yen.
inline constexpr long long MIN_JPY = 1000;

struct Stake {
    // False when no stake can be sized: a percentage of a balance that is not known yet,
    // or a balance too small for any stake. `amount` is then 0 and `note` says why; the
    // caller skips the signal with that note as its reason.
    bool ok = true;
    long long amount = 0;  // whole yen
    std::string note;      // notes joined with " / "
};

// Balances are in yen as the broker reports them; absent when not known.
[[nodiscard]] Stake stake(const Record& cfg, std::optional<double> balance,
                          std::optional<double> day_start_balance, int streak_loss, int streak_win);

struct MartingaleRun {
    long long total = 0;
    std::vector<long long> stakes;
    // No balance to size a percentage stake on: `total` is the most the run can cost (every
    // stake at stake_max) and `stakes` is empty.
    bool bounded = false;
};
// What one full losing run costs with the family's martingale settings: the stakes `stake`
// gives after 0, 1, … mart_steps losses, each taken off the balance before the next.
MartingaleRun martingale_worst(const Record& cfg, std::optional<double> balance = {},
                               std::optional<double> day_start_balance = {});

// One family's counters for the local day and the ISO week.
struct DayState {
    std::string day;  // local date "YYYY-MM-DD"
    long long n = 0;
    long long loss = 0;  // yen lost today (positive)
    long long win = 0;
    int streak_loss = 0;
    int streak_win = 0;
    std::optional<double> locked_until;  // epoch seconds
    std::optional<double> start_balance;
    long long week_loss = 0;
    int week = 0;  // ISO week number

    DayState() : DayState(std::nullopt) {}
    explicit DayState(std::optional<double> now);  // counters for the day of `now`

    // Moves the counters to the day and week of `now`; `balance` is the current balance.
    void roll(std::optional<double> balance, std::optional<double> now = {});
    // One settled trade: profit = amount received − stake, in yen.
    void on_settled(double profit);
};

// Local midnight of the Monday that starts the ISO week of `now`. The counters of a DayState
// rest only on what happened since: the record rows from then on are the ones they are rebuilt
// from at each start, and the ones deleting a family's history must leave.
double week_start(std::optional<double> now = {});

// When a losing-streak lock set at `now` for `minutes` ends: a new day clears the counters and
// the lock with them, so a lock ends at local midnight at the latest.
double streak_lock_end(double now, long long minutes);

// (allowed / inside / blocked, as each function says; reason, empty when nothing is to be said)
using Verdict = std::pair<bool, std::string>;

// Rolls `st`, then the limits in order; the first that fails gives (false, reason). May set
// the losing-streak lock.
[[nodiscard]] Verdict can_trade(const Record& cfg, DayState& st, std::optional<double> balance,
                                std::optional<double> now = {});
// Trading windows "HH:MM-HH:MM, …" → (inside, reason).
[[nodiscard]] Verdict in_hours(std::string_view spec, std::optional<double> now = {});
// News times "21:30, 2026-11-07 22:30" → (blocked, reason).
[[nodiscard]] Verdict in_news(std::string_view spec, long long before, long long after,
                              std::optional<double> now = {});
// Allowed assets "USDJPY,EURJPY" (empty: all) → (allowed, reason).
[[nodiscard]] Verdict pair_ok(std::string_view spec, std::string_view asset);

}  // namespace belnox::decision
