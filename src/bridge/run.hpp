#pragma once
// One run of the bridge, owned by whoever starts it (the window, `belnox bridge`, a test).
//
//   bridge::Run run;
//   run.on_end([](const bridge::StopReason& why) { ... });   // called on the run's thread
//   if (auto refused = run.start({.env = "practice", .key = key, .signals = cfgs}))
//       show(*refused);
//   ... run.view() as often as the window likes ...
//   run.stop();                      // returns at once; the run ends on its own thread
//   run.wait(40);                    // or: on_end tells when it has ended
//
// A run has three threads: the gateway (contracts, trades, settlement), the spool watcher
// and the order workers; the run's own supervising thread starts them, waits for the stop,
// joins them, waits a bounded time for orders already on the wire and for queued notices,
// then, still on its own thread, ends the bridge (joining a worker whose buy outlived that
// wait, writing what the record file still misses) and only then reports the end. A new run starts
// only after the previous one has ended. Nothing here blocks the caller's thread for long: start
// and stop return at once; view copies a few counters under short locks.

#include "decision/settings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belnox::bridge {

enum class RunState { idle, starting, running, stopping, ended };

// Why a run ended (or has not).
struct StopReason {
    enum class Kind {
        none,            // still running, or never started
        user,            // stop() was called
        broker_code,     // the broker answered with a stopping code (detail: the code)
        rejected_key,    // the broker refused the key (detail: what it said)
        watcher_failed,  // the spool watcher failed (detail: the error)
        start_failed,    // the run could not start (detail: why)
    };
    Kind kind = Kind::none;
    std::string detail;

    // The reason in the user's words, e.g. "ブローカーが停止コードを返しました（code=1001）".
    std::string text() const;
    // Did the run stop itself (anything but the user's stop)?
    bool by_itself() const { return kind != Kind::none && kind != Kind::user; }
};

struct RunOptions {
    std::string env = "practice";                // "practice" or "live"
    std::string key;                             // the broker key of env
    decision::Signals signals;                   // the run takes its own copy; see Run::set_signals
    std::optional<std::filesystem::path> spool;  // default: MT4's common Files folder
    double poll = 0.05;             // seconds between passes when folder notices are unavailable
    bool own_only = false;          // leave the files of families not set up here alone
    std::string records_file;       // empty: records2.csv in the program folder
    double reconnect_sec = 5.0;     // wait before the gateway is dialled again
    double order_wait_sec = 30.0;   // how long the end waits for orders already sent
    double notice_wait_sec = 15.0;  // how long the end waits for queued notices
};

// A trade of this run whose result is awaited.
struct LiveTrade {
    std::string id, family, contract;
    long long amount = 0;
    double due = 0;  // epoch seconds the result is expected by
};

// What the window shows about a run, copied at one moment.
struct RunView {
    RunState state = RunState::idle;
    std::string env;
    std::optional<double> balance;  // absent until read
    std::size_t contract_rows = 0;
    std::optional<double> last_feed;  // epoch seconds of the last gateway frame
    bool feed_ready = false;          // contracts and trades snapshots both received
    long long orders_today = 0;       // summed over families whose counters are today's
    std::vector<LiveTrade> live;
    std::optional<std::string> spool_error;  // the spool folder cannot be listed: why
    // The order journal cannot be written (or flushed to the disk): why. No new order is
    // placed meanwhile; what waits is written once it can be written again.
    std::optional<std::string> record_error;
    // Rows wait for the record file (another program, such as a spreadsheet, holds it):
    // why. Orders go on; the rows are written once it is free, or by the next start.
    std::optional<std::string> records_waiting;
};

class Bridge;

// Why `key` must not be used for `env`, in the trader's words; none when it may. The broker
// tells the account by the key alone, so a live key sent to the practice address would trade
// real money under a practice label: a key of the other account is refused, and so, for a
// live run, is one whose kind cannot be read. Nothing is sent to find out.
std::optional<std::string> key_refusal(const std::string& env, const std::string& key);

class Run {
public:
    Run();
    ~Run();  // stops a run still going and waits for it to end
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Starts a run. Refused (with the reason, in Japanese) while a previous run has not
    // ended, or when the options cannot make a run (no key, unknown environment, a key of
    // another account: see key_refusal), before anything is sent.
    std::optional<std::string> start(RunOptions options);
    // Asks the run to end; returns at once. Does nothing when no run is going.
    void stop();
    // Waits at most `seconds` for the run to end and its end callback to return; true when
    // it has (or none was going).
    bool wait(double seconds);

    RunState state() const;
    RunView view() const;
    StopReason reason() const;  // of the run going or of the last one
    // Orders of the last run that were sent but whose outcome stayed unknown at its end.
    std::vector<std::string> unknown_orders() const;
    // A new set of family settings for the run going, taken whole under its lock (the next
    // run takes those of its options).
    void set_signals(decision::Signals signals);
    // Called once per run, on the run's own thread, after it has fully ended. It must not
    // call start (a window posts to its own thread instead).
    void on_end(std::function<void(const StopReason&)> callback);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace belnox::bridge
