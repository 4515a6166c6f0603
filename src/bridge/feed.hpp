#pragma once
// The run's one gateway connection: contracts, trades and contract data on a single link,
// subscriptions as the strike book asks for them, reconnection after failures.
//
// Threads: run() and on_frame() belong to the gateway thread. The contract table and the
// strike book lock themselves and are read by the watcher and the order workers too; the
// flags and the last frame time are atomics any thread may read.

#include "broker/contracts.hpp"
#include "broker/strikes.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace belnox::bridge {

using Json = nlohmann::ordered_json;

class Feed {
public:
    struct Hooks {
        std::function<void(const Json& frame)> trade;  // a trades update
        std::function<void()> trades_ready;            // the trades snapshot is complete
        std::function<void(double now)> tick;          // at least twice a second, link or not
        std::function<void(const std::string& why)> key_rejected;  // the run must end
    };

    Feed(std::string env, Hooks hooks);

    // Connects, reads and reconnects until `stop` is set or the key is refused.
    void run(const std::string& key, const std::atomic<bool>& stop, double reconnect_sec);

    // One frame of the current connection, arrived at `now`; returns the frames to send in
    // answer. A new connection starts with `ready`: the contract table is then rebuilt from
    // the new snapshot, so a contract that ended while the link was down is gone.
    std::vector<std::string> on_frame(const Json& frame, double now);
    std::vector<std::string> on_frame(const Json& frame);  // arrived now
    // The link went down: nothing is ready until the next snapshots.
    void on_disconnect();

    broker::ContractTable& rows() { return rows_; }
    const broker::ContractTable& rows() const { return rows_; }
    broker::StrikeBook& strikes() { return strikes_; }
    bool ready() const { return ready_; }
    // Waits until the contract table is in (woken as it arrives), `stop` is set or `seconds`
    // have passed; answers ready().
    bool wait_ready(double seconds, const std::atomic<bool>& stop);
    bool trades_ready() const { return trades_ready_; }
    std::optional<double> last_frame() const;
    // The broker's clock minus this PC's, in seconds (positive: this PC is behind), from the
    // time stamps of the gateway's live updates; 0 until one is read. Times the broker
    // states (a position's start) are compared with this PC's own through it.
    double broker_ahead() const { return broker_ahead_; }
    // The same once a live update has been read; none before (a new link's snapshot comes
    // before any).
    std::optional<double> broker_ahead_known() const {
        if (!clock_known_) return std::nullopt;
        return broker_ahead_.load();
    }

private:
    std::vector<std::string> subscriptions();
    void clock_sample(const Json& frame, double now);

    const std::string env_;
    Hooks hooks_;
    broker::ContractTable rows_;
    broker::StrikeBook strikes_;
    std::atomic<bool> ready_{false}, trades_ready_{false};
    std::mutex ready_mu_;  // with ready_cv_: wakes wait_ready when the table is in
    std::condition_variable ready_cv_;
    std::atomic<double> last_frame_{0};
    std::atomic<double> broker_ahead_{0};
    std::atomic<bool> clock_known_{false};
    // Gateway thread only.
    bool link_ready_ = false;
    long long request_ = 10;
    std::set<std::string> snapshot_keys_;  // contract rows of the snapshot being received
    bool in_snapshot_ = false;
    // The clock estimate: the largest time stamp minus arrival of this window and the one
    // before (a stamp is never newer than its frame, so the largest is the nearest).
    double window_start_ = 0, window_max_ = 0, previous_max_ = 0, clock_since_ = 0;
    bool have_clock_ = false, clock_said_ = false;
};

}  // namespace belnox::bridge
