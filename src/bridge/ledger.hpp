#pragma once
// The orders of one run and each family's counters: slots the watcher reserves, buys on the
// wire, trades the workers register, lost replies waiting for the trades stream, early sells
// and the day counters settlement moves. Used by every thread of a run (watcher, order
// workers, gateway); one lock guards all of it, held only inside these member functions.

#include "broker/contracts.hpp"
#include "broker/trades.hpp"
#include "decision/engine.hpp"
#include "local/history.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace belnox::bridge {

// What reserve took, so that release can give exactly that back.
struct Token {
    std::string family, text, asset;
    double until = 0;
    std::optional<double> prev_pair, prev_sig;
};

// What reserve gave an order whose decision went: its token, or why the day's limits refuse
// it now (a settlement since the decision moved the counters). With `paper`, the family
// records without ordering once its limits are reached (on_limit shrink): the token holds
// that paper trade's slot and the order is only recorded.
struct Reserved {
    std::optional<Token> token;
    std::string refused;  // the skip reason the decision would give now
    bool paper = false;
};

// A trade this run placed and whose result is awaited.
struct Pending {
    std::string family;
    long long amount = 0;
    std::string payout;
    double due = 0;       // entry + holding time + 5 s
    bool warned = false;  // the overdue warning went out once
    std::string contract;
    bool restored = false;  // placed by an earlier run, not yet seen on this run's stream
    // The last trades snapshot neither showed it open nor closed it, and it has not shown
    // open since: by its due time it must have (one bought after the snapshot was made shows
    // open), or its close came while no link was up and is no longer repeated.
    bool unseen = false;
    // The family's slot this trade holds (its close time until registered, then
    // HELD_UNTIL_RESULT), given back when it settles or is given up; none: it holds no slot.
    std::optional<double> slot;
};

// A buy whose reply never came although the request may have reached the broker. Its slot
// stays reserved; an open trade of the same contract and amount on the trades stream within
// the holding time is taken to be this order.
struct UnknownFill {
    std::string family, text, contract, payout;
    long long amount = 0;
    double sent = 0;   // epoch seconds the request went out
    double until = 0;  // adopt only until then
    Token token;
    std::string order;  // its id in the order journal
    // Sent by an earlier run: its position must have started by then, and the outcome may
    // not be in the record file yet.
    bool restored = false;
    std::optional<double> latest_start;
    bool recorded = true;  // the record file says the reply was lost
    bool tried = true;     // its request was about to leave (else it waited in the queue)
};

// A trade settling: whose it was and whether this run sold it early.
struct Settling {
    std::string family;
    std::optional<double> sold_pct;  // set when sold early
};

// How long a contract is held and when a position closes (broker/contracts.hpp).
using broker::closes_at;
using broker::hold_sec;

// Until when the trades stream may still show the position of an order given up at `now`
// whose request went out at `sent`: the broker may carry it out as late as the moment the
// order gave up (a reply past the request's time limit), so the contract's holding time
// counts from then when the request outlasted it, and `grace` follows.
double lost_reply_until(double sent, const std::string& contract, double now, double grace);

class Ledger {
public:
    explicit Ledger(std::optional<double> started = {}) : rt_(started) {}

    // Runs f(Runtime&) under the lock: decisions read the counters this way.
    template <class F>
    decltype(auto) with_runtime(F&& f) {
        std::lock_guard g(mu_);
        return f(rt_);
    }

    // Slots and counters for one order; release gives back exactly what reserve took. The
    // slot lasts until the contract closes (closes_at, with `broker_ahead`).
    Token reserve(const std::string& family, const std::string& text, const std::string& contract,
                  std::optional<double> balance, double now, double broker_ahead = 0);
    // The same for an order to send, after the day's limits of `limits` (the settings record
    // its decision used) are checked again under the lock: the decision read the counters
    // before, and a settlement may have moved them since.
    Reserved reserve(const decision::Record& limits, const std::string& family,
                     const std::string& text, const std::string& contract,
                     std::optional<double> balance, double now, double broker_ahead = 0);
    void release(const Token& token);
    // The position is known to close at `until`: the token's slot lasts until then instead.
    // Answers the slot's end (for Pending::slot).
    double hold_until(Token& token, double until);

    // Buys on the wire, by contract and amount: a trade on the stream that one of them may
    // still claim is not adopted for a lost reply yet.
    void wire_on(const std::pair<std::string, long long>& key);
    void wire_off(const std::pair<std::string, long long>& key);

    // A trade this run placed. Returns its close when the close came before the buy reply.
    std::optional<broker::TradeReading> register_trade(const std::string& trade, Pending pending);
    // A trade open on the stream: its family when it is this run's (it has shown since the
    // last snapshot).
    std::optional<std::string> shown_open(const std::string& trade);
    // A trade closed. When it is this run's, takes it off the books (`settling`) and gives
    // its slot back. When it is
    // not registered (yet) but a buy of its contract and amount is on the wire or its reply
    // was lost, keeps the close until register_trade (`held`).
    struct Closed {
        std::optional<Settling> settling;
        bool held = false;
    };
    Closed close(const broker::TradeReading& t, double now);
    // The day counters after one settled trade of the family.
    decision::DayState on_settled(const std::string& family, double profit,
                                  std::optional<double> balance);

    // Trades and orders an earlier run left: the trade keeps its family's slot until it
    // settles or is given up.
    void restore_trade(const std::string& trade, Pending pending);
    // The trades snapshot of a new link is in; `live`: the trades it shows open. A trade it
    // does not show open that an earlier run placed, or that is past its due time, closed
    // while no link was up, too long ago for the snapshot to show its close: returned and
    // taken off the books. Restored orders get until `adopt_until` to show up, and one whose
    // request may have reached the broker no less than a lost reply of this run would.
    std::vector<std::pair<std::string, Pending>> after_snapshot(const std::set<std::string>& live,
                                                                double now, double adopt_until);
    // Trades that snapshot did not show and that have not shown open since, now past their due
    // time: their close came while no link was up. Returned and taken off the books.
    std::vector<std::pair<std::string, Pending>> unseen_past_due(double now);
    // One more order in the family's day count (an earlier run's order found on the stream).
    void count_order(const std::string& family, std::optional<double> balance, double now);

    // Trades already known to be the position of an order (of this run, or of an earlier
    // one): never taken for a lost reply's position.
    void know(const std::set<std::string>& trades);

    // Lost replies. A lost reply is let go after its time (expire_unknown); until then a
    // trade on the stream may be its position, also one shown by a snapshot after the link
    // was down past that time. A trade that cannot be told apart from the position of a buy
    // still on the wire is parked, and claim_parked tries it again once no buy of its
    // contract and amount is on the wire.
    // `broker_ahead`: the broker's clock minus this PC's (Feed::broker_ahead); a position's
    // start, in the broker's time, is compared with the request's, in this PC's, through it.
    // Without it (no live update read yet, as when a new run's first snapshot comes), a trade
    // of a lost reply's contract and amount is parked too, and told once it is known (or,
    // should none come, after a while with the clocks taken as equal).
    void add_unknown(UnknownFill u);
    std::optional<UnknownFill> claim(const broker::TradeReading& t,
                                     std::optional<double> broker_ahead = 0.0);
    std::vector<std::pair<broker::TradeReading, UnknownFill>> claim_parked(
        double now, std::optional<double> broker_ahead = 0.0);
    std::vector<UnknownFill> expire_unknown(double now);
    std::vector<std::string> unknown_texts() const;

    // Early sells.
    std::set<std::string> sell_tried() const;
    void sell_tried(const std::string& trade, bool tried);
    void sold(const std::string& trade, double pct);

    // Results this late past their due time, each once.
    std::vector<std::pair<std::string, Pending>> overdue(double now, double after);

    // What the window shows.
    std::vector<std::pair<std::string, Pending>> live() const;
    long long orders_today(double now) const;
    decision::DayState day(const std::string& family) const;
    std::vector<double> opens(const std::string& family);
    std::size_t unknown_count() const;
    bool idle() const;  // nothing registered, on the wire or lost

    // Rebuilds today's and this week's counters of each family from the record file's rows
    // (newest first, as history reads them) of one environment; returns what it restored,
    // one line per family. The record file is where these counters live between runs: its
    // rows from decision::week_start on, which deleting a family's history never removes
    // (local::history::drop_signal).
    std::vector<std::string> restore(const std::vector<local::history::Row>& newest_first,
                                     const std::string& env, const decision::Signals& signals,
                                     double now);

private:
    Token take(const std::string& family, const std::string& text, const std::string& contract,
               std::optional<double> balance, double now, double broker_ahead);  // under the lock
    void free_slot(const std::string& family, double until);                     // under the lock
    // The slot end of a trade whose result is awaited (under the lock).
    static constexpr double HELD_UNTIL_RESULT = std::numeric_limits<double>::infinity();
    void hold_while_pending(Pending& pending);        // under the lock
    void known(const std::string& trade, double at);  // under the lock
    // Takes a trade off the books, its slot given back; the next entry (under the lock).
    std::map<std::string, Pending>::iterator drop(std::map<std::string, Pending>::iterator it);
    std::optional<UnknownFill> claim_unknown(const broker::TradeReading& t,
                                             double broker_ahead);  // under the lock

    mutable std::mutex mu_;
    decision::Runtime rt_;
    std::map<std::string, Pending> pending_;
    // Every trade registered, and those earlier runs placed: when it became known.
    std::map<std::string, double> known_;
    std::set<std::string> sell_tried_;
    std::map<std::string, double> sold_;
    std::vector<UnknownFill> unknown_;
    std::map<std::pair<std::string, long long>, int> buying_;
    std::map<std::string, std::pair<broker::TradeReading, double>> early_closes_;  // (close, t)
    std::map<std::string, std::pair<broker::TradeReading, double>> parked_;        // (reading, t)
    std::set<std::string> adopting_;  // claimed from parked_, not registered yet
};

}  // namespace belnox::bridge
