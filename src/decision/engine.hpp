#pragma once
// The decision for one incoming signal: trade or skip, in which contract, with which stake,
// and why not when not. It places no order and does no network traffic; the bridge acts on
// the result (records a skip, records a paper trade, or reserves a slot and orders).
//
//   Runtime rt;                                   // one per run
//   BookStrikes strikes(book);                    // the strike book, seen through StrikeSource
//   Decision d = decide(text, sig_utc, rows, cfgs, rt, balance, {}, &strikes);
//   if (!d.go) record_skip(d.reason, d.contract, d.payout_text());
//
// Two clocks: `now` is the local date-time for the clock-of-day checks (hours, news, days,
// limits); `clock` is the current epoch time for ages, warm-up, duplicate, cool-down and
// open slots. Both default to the real clock and are separate so tests can set each.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decision/settings.hpp"
#include "decision/stake.hpp"

namespace belnox::decision {

// What the engine needs of the strike book. The decision module keeps no broker
// dependency: the book is reached through this interface (see BookStrikes).
struct StrikeSource {
    virtual ~StrikeSource() = default;
    // (strike, strike id) when a strike is known and not older than the book's age limit.
    virtual std::optional<std::pair<double, std::optional<long long>>> get(
        const std::string& contract) = 0;
    // Registers the contract for streaming.
    virtual void need(const std::string& contract) = 0;
    // The current rate of the contract's asset when known and fresh.
    virtual std::optional<double> rate(const std::string& contract) = 0;
};

// Any book with get(contract), need(contract) and rate(contract) seen as a StrikeSource.
// The book guards its own maps, so this view adds no lock.
template <class Book>
class BookStrikes final : public StrikeSource {
public:
    explicit BookStrikes(Book& book) : book_(book) {}
    std::optional<std::pair<double, std::optional<long long>>> get(
        const std::string& contract) override {
        auto got = book_.get(contract);
        if (!got) return std::nullopt;
        return std::pair<double, std::optional<long long>>(got->first, got->second);
    }
    void need(const std::string& contract) override { book_.need(contract); }
    std::optional<double> rate(const std::string& contract) override {
        return book_.rate(contract);
    }

private:
    Book& book_;
};

struct Decision {
    bool go = false;
    bool paper = false;                   // with go: record the trade without ordering
    std::string reason;                   // skip reason; empty with go
    long long amount = 0;                 // whole yen; 0 for a skip
    std::optional<std::string> contract;  // also set on the TOUCH distance skip
    // The chosen row's payout_multiplier exactly as the row delivered it: a JSON number
    // or numeric text. Absent when the row has none (or null).
    std::optional<nlohmann::ordered_json> payout;
    std::string note;  // stake note, with the TOUCH figures appended

    // The payout as the record file and messages write it: text as delivered ("2.3"), a
    // number as JSON writes it (2.0 → "2.0"); empty when absent.
    std::string payout_text() const;
    // The payout as a number, when it reads as one.
    std::optional<double> payout_value() const;
};

// The state of one run shared by all families. Created with the bridge, so every run starts
// empty. decide reads it and rolls day counters; the bridge's reserve and release write
// the slots and marks, under the bridge's lock (nothing here locks).
struct Runtime {
    explicit Runtime(std::optional<double> started_at = {});

    std::map<std::string, DayState> day;                    // family → counters
    std::map<std::string, std::vector<double>> open_until;  // family → slot ends (epoch s)
    std::map<std::pair<std::string, std::string>, double> last_pair;  // (family, asset) → t
    std::map<std::string, double> last_sig;                           // alert text → t
    double started = 0;                                               // epoch seconds

    // The family's DayState, created (for the day of `now`) when missing.
    DayState& st(const std::string& name, std::optional<double> now = {});
    // Drops the family's slots that have run out by `clock` and returns the rest.
    std::vector<double> opens(const std::string& name, std::optional<double> clock = {});
};

// One signal. `sig_utc` is the signal time in epoch seconds (absent or 0: unknown); `rows`
// the contract table; `cfgs` may gain a default family for an unknown alert name;
// `balance` the last known balance; `strikes` the strike book or nullptr.
[[nodiscard]] Decision decide(std::string_view text, std::optional<double> sig_utc,
                              const nlohmann::ordered_json& rows, Signals& cfgs, Runtime& rt,
                              std::optional<double> balance, std::optional<double> now = {},
                              StrikeSource* strikes = nullptr, std::optional<double> clock = {});

// Movement of the strike between the signal and the order, in pips against the position.
struct Slip {
    std::optional<double> adverse;  // positive: worse for the position; absent: not measurable
    std::string text;  // "不利に0.30 pips", "有利に0.30 pips" or why not measurable
};
[[nodiscard]] Slip slip_pips(std::string_view selection, std::string_view asset,
                             std::optional<double> ref_strike, std::optional<double> now_strike);

// The slippage gate the bridge applies after a go for families with slip_on:
// (allowed, explanation).
[[nodiscard]] Verdict slip_ok(const Record& cfg, std::string_view selection, std::string_view asset,
                              std::optional<double> ref_strike, std::optional<double> now_strike);

}  // namespace belnox::decision
