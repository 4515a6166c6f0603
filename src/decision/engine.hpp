#pragma once
// The decision for one incoming signal: trade or skip, in which contract, with which stake,
// and why not when not. It places no order and does no network traffic; the bridge acts on
// the result (records a skip, records a paper trade, or reserves a slot and orders).
//
//   Runtime rt;                                   // one per run
//   BookStrikes strikes(book);                    // the strike book, seen through StrikeSource
//   Decision d = decide({.text = text, .sig_utc = sig_utc},
//                       {.rows = rows, .balance = balance, .strikes = &strikes}, cfgs, rt,
//                       Clock::real());
//   if (!d.go) record_skip(d.reason, d.contract, d.payout_text());

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// A payout multiplier exactly as the contract row delivered it: a JSON number or numeric
// text. It keeps the text the record file and messages write (text as delivered, "2.3"
// stays "2.3"; a number as JSON writes it, 2.0 → "2.0") and the number, when it reads as
// one.
class Payout {
public:
    Payout(std::string text);  // numeric text as delivered
    Payout(const char* text) : Payout(std::string(text)) {}
    Payout(double number);  // a JSON number
    // The row's value as delivered; a value of another JSON kind keeps the JSON text and
    // reads as no number.
    static Payout delivered(const nlohmann::ordered_json& v);

    const std::string& text() const { return text_; }
    std::optional<double> value() const { return value_; }
    bool is_number() const { return kind_ == Kind::number; }
    bool is_string() const { return kind_ == Kind::text; }

private:
    enum class Kind { number, text, other };
    Payout(std::string text, std::optional<double> value, Kind kind)
        : text_(std::move(text)), value_(value), kind_(kind) {}

    std::string text_;
    std::optional<double> value_;
    Kind kind_;
};

struct Decision {
    bool go = false;
    bool paper = false;                   // with go: record the trade without ordering
    std::string reason;                   // skip reason; empty with go
    long long amount = 0;                 // whole yen; 0 for a skip
    std::optional<std::string> contract;  // also set on the TOUCH distance skip
    // The chosen row's payout_multiplier as the row delivered it; absent when the row has
    // none (or null).
    std::optional<Payout> payout;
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
    // One order of the family on `asset` taken at `now` (epoch): its slot until `until`, the
    // cool-down and duplicate marks, and one more order in the day's count.
    void reserve(const std::string& name, const std::string& asset, const std::string& text,
                 double until, std::optional<double> balance, double now);
};

// Gates of decide that the replay of the record file applies too, each as decide applies
// it: `now` the local date-time, `epoch` the clock of slots and cool-downs.
// The weekday of `now` against days and skip_days.
[[nodiscard]] Verdict trade_day(const Record& cfg, double now);
// The day's limits (can_trade); a refusal with on_limit shrink still lets the family record
// without ordering (paper).
struct Limits {
    bool ok = true;
    bool paper = false;
    std::string reason;
};
[[nodiscard]] Limits limits(const Record& cfg, DayState& st, std::optional<double> balance,
                            double now);
// max_open against the family's open slots.
[[nodiscard]] Verdict room(const Record& cfg, Runtime& rt, const std::string& family, double epoch);
// cool_min since the family's last order on the asset.
[[nodiscard]] Verdict cooled(const Record& cfg, const Runtime& rt, const std::string& family,
                             const std::string& asset, double epoch);

// One incoming signal.
struct Signal {
    std::string_view text;          // the alert text
    std::optional<double> sig_utc;  // signal time in epoch seconds; absent or 0: unknown
};

// What the engine reads of the broker's side.
struct BrokerView {
    const nlohmann::ordered_json& rows;  // the contract table, under its owner's lock
    std::optional<double> balance;       // the last known balance
    StrikeSource* strikes = nullptr;     // the strike book, or none
};

// The two readings of the clock a decision uses, taken once by the caller. Both are epoch
// seconds; tests set each on its own.
struct Clock {
    // Read as the local date-time for the clock-of-day checks (hours, news, days, limits).
    double local = 0;
    // For ages, warm-up, duplicate, cool-down and open slots.
    double epoch = 0;

    static Clock real();  // both from the real clock, read once
};

// The decision for one signal, gate by gate. `cfgs` may gain a default family for an
// unknown alert name.
[[nodiscard]] Decision decide(const Signal& signal, const BrokerView& broker, const Signals& cfgs,
                              Runtime& rt, const Clock& clock);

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
