#pragma once
// The signal bridge of one run: turns signal files into orders and follows them to their
// results. A run (bridge/run.hpp) owns one and gives it its threads:
//
//   bridge::Bridge b("practice", signals, spool_folder);
//   b.set_api(std::make_shared<broker::ToApi>("practice", key));
//   std::thread gateway([&] { b.run_feed(); });
//   b.watch();                                  // until b.stop(...) is called
//
// Its parts and who uses them:
//   SpoolWatch  the watcher thread: which files are new, in which order
//   Feed        the gateway thread: contract table, strike book, trades stream
//   Ledger      every thread, under its own lock: slots, orders, trades, day counters
//   Journal     every thread, under its own lock: what was sent and how it ended, and every
//               record row, so that the next run takes up what a crash left
//   placement   the watcher decides and reserves, an order worker sends the buy
//   settlement  the gateway thread (and a worker whose late reply finds its trade closed)
// The family settings are an immutable snapshot that set_signals swaps whole.

#include "bridge/feed.hpp"
#include "bridge/journal.hpp"
#include "bridge/ledger.hpp"
#include "bridge/records.hpp"
#include "bridge/run.hpp"
#include "bridge/spool_watch.hpp"
#include "broker/to_api.hpp"
#include "broker/trades.hpp"
#include "decision/early_sell.hpp"
#include "decision/engine.hpp"
#include "decision/settings.hpp"
#include "notify/notifier.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace belnox {
class WorkerPool;
}

namespace belnox::bridge {

using Json = nlohmann::ordered_json;

// The balance the broker reports; on failure, why it could not be read.
struct BalanceRead {
    std::optional<double> value;
    std::optional<std::string> error;
};
BalanceRead read_balance(broker::ToApi& api);

class Bridge {
public:
    Bridge(std::string env, decision::Signals signals,
           std::optional<std::filesystem::path> spool = {}, double poll = 0.05,
           bool own_only = false, double orphan_sec = 600.0);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void set_api(std::shared_ptr<broker::ToApi> api);
    void set_signals(decision::Signals signals);
    std::shared_ptr<const decision::Signals> signals() const;

    // Takes the order journal and what earlier runs left in it (once; watch and run_feed
    // do it too). False when this run may not go on: the run is then stopped with why.
    bool open();
    // The watcher thread: waits for the contract table, then watches the spool until stop.
    void watch();
    // The gateway thread: the feed until stop.
    void run_feed();

    // Ends the run; the first reason given is the one kept.
    void stop(StopReason why);
    bool stopping() const { return stop_; }
    StopReason stop_reason() const;
    // Waits up to `seconds` for every order handed to a worker to finish; true when they
    // all did.
    bool wait_orders(double seconds = 1e9);
    std::vector<std::string> unknown_orders() const { return ledger_.unknown_texts(); }
    // Stops and joins the order workers, waiting for one still on a buy (the run's own
    // thread, at its end, so that no other thread waits for them).
    void end_workers();

    // Reads the balance; on failure the last one stays and the reason is returned.
    std::optional<std::string> refresh_balance();
    // Asks for a balance read on a thread of its own and returns at once: a broker slow to
    // tell the balance must hold up neither a signal nor the trades stream. Asks that come
    // while one read is under way make one more read.
    void want_balance();
    std::optional<double> balance() const;

    // Counters rebuilt from the record file at the start of a run (see Ledger::restore).
    void restore_counters();

    // Reports results this late and lets lost orders go after their time (gateway thread).
    void check_overdue(double now);

    RunView view() const;
    Ledger& ledger() { return ledger_; }
    Journal& journal() { return journal_; }
    Feed& feed() { return feed_; }
    notify::Notifier& notifier() { return notifier_; }

    // Settings of the run, before it starts.
    std::string records_file;  // empty: records2.csv in the program folder
    double reconnect_sec = 5.0;
    double overdue_sec = 60.0;
    // An order worker idle this long makes one light call on its broker connection, so the
    // first order after a quiet spell pays no new handshake; 0: never. Well under libcurl's
    // 118 s and the 60 s idle limit common at servers.
    double keep_warm_sec = 30.0;
    // After the first trades snapshot, how long an earlier run's order of unknown outcome
    // may still take to show up: the broker may carry out a request it got just before that
    // run ended a little later.
    double restored_grace_sec = 15.0;

private:
    void take_up(const Taken& taken);
    // Placement (watcher thread, then one order worker). False: not taken now.
    bool on_signal(const std::string& file, const std::string& text, std::optional<double> sig_time,
                   std::optional<double> age);
    struct Order;
    void place(const Order& order);
    void registered(const std::string& trade, const Pending& pending);
    bool notify_skip(const std::string& family, const std::string& text,
                     const decision::Decision& d);
    void fill_notice(const Order& order, const Json& reply, double fill_delay);
    int pool_size() const;
    // Creates the order workers when the families want more than one; answers the pool's
    // size (1: orders run on the calling thread).
    int start_workers();
    void submit(std::function<void()> op);
    std::vector<std::string> presubscribe();

    // Settlement (gateway thread).
    void on_trade_frame(const Json& frame);
    void do_sell(const broker::TradeReading& t, const std::string& family,
                 const decision::SellDecision& sd);
    void on_trade_done(const broker::TradeReading& t);
    void result_notice(const std::string& family, const broker::TradeReading& t, long long profit,
                       bool was_sold);
    void try_adopt(const broker::TradeReading& t);
    void adopt(const broker::TradeReading& t, const UnknownFill& claim);
    // Lost replies' positions that waited for buys of their contract to leave the wire.
    void adopt_parked();
    void on_trades_ready();
    void unsettled(const std::string& trade, const Pending& p, const std::string& why);
    void let_go(const UnknownFill& u);
    void record_problem(const std::optional<std::string>& why);

    decision::Record cfg_of(const std::string& family) const;  // a default record when none
    static decision::Record cfg_in(const decision::Signals& all, const std::string& family);
    std::filesystem::path records() const;

    const std::string env_;
    std::atomic<bool> stop_{false};
    mutable std::mutex stop_mu_;
    StopReason stop_reason_;

    mutable std::mutex signals_mu_;
    std::shared_ptr<const decision::Signals> signals_;
    std::shared_ptr<broker::ToApi> api_;  // set before the run starts

    Ledger ledger_;
    Journal journal_;
    std::once_flag opened_;
    std::string open_error_;  // set once, before any thread reads it
    std::atomic<bool> restored_seen_{false};
    Feed feed_;
    SpoolWatch spool_;
    broker::TradeBook book_;               // gateway thread
    std::set<std::string> snapshot_live_;  // gateway thread: open in the snapshot coming in
    notify::Notifier notifier_;

    mutable std::mutex balance_mu_;
    std::optional<double> balance_;
    double last_refresh_ = 0;  // the spool watcher's idle thread

    // The balance thread, started by the first want_balance, ended with the bridge.
    void balance_loop();
    std::mutex balance_ask_mu_;  // guards the three below
    std::condition_variable balance_ask_cv_;
    bool balance_wanted_ = false, balance_end_ = false;
    std::thread balance_thread_;

    std::mutex pool_mu_;
    std::unique_ptr<WorkerPool> pool_;
    int pool_size_ = 0;
    std::atomic<int> in_flight_{0};
};

}  // namespace belnox::bridge
