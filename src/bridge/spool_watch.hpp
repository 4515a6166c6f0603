#pragma once
// The spool watcher: passes over the spool folder, takes each new signal file once, in
// order, and hands it on; sweeps files left for other programs; waits on the folder's
// change notices (or polls where there are none).
//
// Threads: run() and everything it calls belong to the watcher thread; error() may be read
// from any thread.

#include "decision/settings.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace belnox::bridge {

class SpoolWatch {
public:
    struct Hooks {
        std::function<bool()> ready;                 // the broker side can take signals
        std::function<decision::Signals()> signals;  // the families as set now
        std::function<void(const std::filesystem::path& path, const std::string& text,
                           std::optional<double> sig_time, std::optional<double> age)>
            signal;                  // one new signal, taken
        std::function<void()> idle;  // a pass found nothing to do
    };

    SpoolWatch(std::filesystem::path spool, double poll, bool own_only, double orphan_sec,
               Hooks hooks);

    // Passes until `stop` is set.
    void run(const std::atomic<bool>& stop);
    // One pass over the folder; answers whether the folder could be listed.
    bool pass(const std::atomic<bool>& stop);
    // Why the spool folder cannot be listed; absent while it can.
    std::optional<std::string> error() const;

    const std::filesystem::path& folder() const { return spool_; }
    // Moves a handled file into done/ (else deletes it); never throws. A file that stays
    // (on Windows, one another program holds open) is tried again on every pass until it
    // goes, so a handled signal never lingers to be taken up by the next run. Any thread.
    void dispose(const std::filesystem::path& path);
    // Handled files still waiting to be put away.
    std::size_t left_behind() const;

private:
    void handle(const std::filesystem::path& path, const decision::Signals& signals);
    void sweep(const std::filesystem::path& path, const std::string& name);
    void set_error(std::optional<std::string> why);

    const std::filesystem::path spool_, done_;
    const double poll_;
    const bool own_only_;
    const double orphan_sec_;
    Hooks hooks_;
    std::set<std::string> seen_;     // names taken (or given up) this run
    std::set<std::string> foreign_;  // names left for another program (own_only)
    bool no_notices_ = false;
    mutable std::mutex left_mu_;  // guards left_: order workers dispose too
    std::set<std::filesystem::path> left_;
    void retry_left();
    mutable std::mutex error_mu_;
    std::optional<std::string> error_;
};

}  // namespace belnox::bridge
