#pragma once
// The spool watcher: passes over the spool folder, takes each new signal file once, in
// order, and hands it on; moves handled files into done/; sweeps files left for other
// programs; waits on the folder's change notices (or polls where there are none).
//
// Only plain files are signal files: a FIFO, a device, a folder or a link with a signal
// file's name is named once in the log and never opened. A file is taken once: what was
// taken is known by its name and the file itself (platform::FileIdentity), so a file that
// could not be moved away is never taken again, while a new file written under a name used
// before is a new signal (said in the log). Files an earlier run handled (remember) are never
// taken again, also when they could not be moved.
//
// Several programs may watch one spool folder (two BELNOX folders side by side, each with
// its own run). A file this run would take is claimed before it is decided on: renamed, in
// one step, into claimed/<owner>/ under the spool folder, where owner names this program
// folder (claim_as). Only the run whose rename succeeds goes on; a file another run claimed
// is gone from the folder and never touched. A file this run does not take (own_only and
// another family) is never claimed. A claimed file keeps its name and its file time, and is
// moved on into done/ once handled; one that a run claimed and did not finish (a crash) is
// taken up by the next run of the same program folder.
//
// Threads: run() and everything it calls belong to the watcher thread; error() may be read
// from any thread.

#include "decision/settings.hpp"
#include "platform/regular_file.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace belnox::bridge {

class SpoolWatch {
public:
    struct Hooks {
        std::function<bool()> ready;  // the broker side can take signals
        // The families as set now (a snapshot, not copied per pass).
        std::function<std::shared_ptr<const decision::Signals>()> signals;
        // One new signal. `key` names the file for good (its folder made absolute). False:
        // not taken now; the file stays and is looked at again on a later pass.
        std::function<bool(const std::filesystem::path& path, const std::string& key,
                           const std::string& text, std::optional<double> sig_time,
                           std::optional<double> age)>
            signal;
        // A pass found nothing to do. Returns at once: a slow idle task (the balance read)
        // goes to a thread of its own, so that it never holds up taking a signal.
        std::function<void()> idle;
        // A handled file left the folder (failure absent) or could not (with why).
        std::function<void(const std::string& key, const std::optional<std::string>& failure)>
            disposed;
        // A file was claimed for this run: its key and where it now lies.
        std::function<void(const std::string& key, const std::string& at)> claimed;
    };

    SpoolWatch(std::filesystem::path spool, double poll, bool own_only, double orphan_sec,
               Hooks hooks);

    // Files handled by an earlier run (keys): never taken again; moved on the first pass.
    void remember(const std::set<std::string>& keys);
    // Claims files for `owner` (a name of this program folder's own, the same in every run
    // of it) from here on; before the first pass. Without it nothing is claimed.
    void claim_as(const std::string& owner);
    const std::filesystem::path& claim_folder() const { return claim_; }

    // Passes until `stop` is set.
    void run(const std::atomic<bool>& stop);
    // One pass over the folder; answers whether the folder could be listed.
    bool pass(const std::atomic<bool>& stop);
    // Why the spool folder cannot be listed; absent while it can.
    std::optional<std::string> error() const;

    const std::filesystem::path& folder() const { return spool_; }
    std::string key(const std::string& name) const;

private:
    // `claimed`: the file already lies in this run's claim folder.
    void handle(std::filesystem::path path, const decision::Signals& signals, bool claimed = false);
    // Renames the file into the claim folder: where it now lies (the file itself when it has
    // not been claimable for a while), or absent when it is not this run's (another run took
    // it) or cannot be claimed now (tried again later).
    std::optional<std::filesystem::path> claim(const std::filesystem::path& path,
                                               const std::string& name,
                                               const platform::FileIdentity& identity);
    // Whether the file at `path` is the one taken under its name; false (and said) when
    // another file now lies there, which is then a new signal.
    bool taken_already(const std::filesystem::path& path, const std::string& name);
    // The file under `name` is gone from this run's care: a new one under it is new.
    void forget(const std::string& name);
    // Where a handled file lies: in the claim folder, or (not claimed) in the spool folder.
    std::filesystem::path where(const std::string& name) const;
    std::vector<std::string> listed(const std::filesystem::path& folder, std::error_code& ec);
    void sweep(const std::filesystem::path& path, const std::string& name);
    // Moves a handled file into done/ (else deletes it; else keeps it to try again on the
    // next pass); never throws.
    void dispose(const std::filesystem::path& path);
    void set_error(std::optional<std::string> why);
    void leftovers();

    const std::filesystem::path spool_, done_;
    std::filesystem::path claim_;      // empty: nothing is claimed
    std::filesystem::path canonical_;  // spool_, absolute and without links: for keys
    const double poll_;
    const bool own_only_;
    const double orphan_sec_;
    Hooks hooks_;
    // Files taken (or given up) this run that may still lie here, by name: the file as it
    // was taken (absent: an earlier run's, whatever lies under its name).
    std::map<std::string, std::optional<platform::FileIdentity>> seen_;
    std::set<std::string> gone_;  // names whose taken file has left: a file under one is new
    // Files left for another program (own_only), by name: the file that was looked at.
    std::map<std::string, std::optional<platform::FileIdentity>> foreign_;
    std::set<std::string> odd_;                // names that are not plain files, said once
    std::set<std::string> unreadable_;         // names that could not be read, said once
    std::set<std::string> leftover_;           // handled, still in the folder: tried on every pass
    std::set<std::string> earlier_;            // of those, handled by an earlier run
    std::set<std::string> stuck_;              // could not be moved, said once
    std::map<std::string, double> unclaimed_;  // could not be claimed (not taken by another): since
    bool no_notices_ = false;
    mutable std::mutex error_mu_;
    std::optional<std::string> error_;
};

}  // namespace belnox::bridge
