#pragma once
// The alert watcher: from the moment its host starts it (the desktop window when it opens,
// `belnox alerts --intake`) until the host sets the stop flag, new rows of MT4's alert
// dialog become signal files. It reloads the translation rules whenever their store
// changes, finds the dialog, and polls it; after a failure (no dialog, dialog gone or
// hung, a read cut short, rules that cannot be read) it says so once and tries again after
// `retry` seconds, never in a tight loop.
//
// The rows it has seen survive a reload of the rules and a dialog that goes away or stops
// answering for a while, so no alert is passed on twice. Only alerts seen arriving while
// watched become signals: the rows already there when watching begins are marked as seen,
// and rows that appeared while no dialog could be read are logged as not made into signals
// (they are late; the signal time would be wrong).
//
//   intake::AlertWatch watch({.spool = intake::mt4::common_files_dir()});
//   std::atomic<bool> stop{false};
//   std::thread thread([&] { watch.run(stop); });
//   …
//   stop = true;
//   thread.join();
//
// One thread runs run(); counts() may be called from any thread.

#include "intake/alert_intake.hpp"
#include "intake/rules.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace belnox::intake {

struct WatchOptions {
    std::filesystem::path spool;                      // where signal files are written
    std::filesystem::path rules_file = rules_path();  // kavo_altrules.json
    std::string source = "MT4 alert";                 // line 3 of every signal file
    bool write = true;                                // false: translate and log only
    double interval = 0.05;                           // seconds between two polls
    double retry = 5.0;                               // seconds before trying again after a failure
};

// What the watcher has done so far.
struct WatchCounts {
    long polls = 0, reads = 0, fresh = 0, wrote = 0, skipped = 0, failed = 0;
    long rule_loads = 0;    // rule lists taken into use (the first one and every reload)
    long retries = 0;       // failures that made it wait `retry` seconds
    long late = 0;          // rows that appeared while the dialog could not be read
    bool watching = false;  // a dialog is being polled
};

class AlertWatch {
public:
    using LogHook = std::function<void(const std::string&)>;
    // Waits `seconds`, or less once `stop` is set. The default sleeps in short steps.
    using Wait = std::function<void(double seconds, const std::atomic<bool>& stop)>;

    // Told each alert text the watcher turned into a signal, on the watcher's thread.
    using AlertHook = std::function<void(const std::string& alert)>;

    explicit AlertWatch(WatchOptions options, LogHook log = {}, Wait wait = {});
    // Set before run().
    void on_alert(AlertHook hook);

    // Runs until `stop` is set; never throws (an error is logged and tried again later).
    void run(const std::atomic<bool>& stop);

    WatchCounts counts() const;

private:
    // One pass; returns how long to wait before the next.
    double step();
    void reload_rules();
    bool attach();
    // Said once, until another failure or a success; with the pause before the next try
    // unless say_retry is false.
    void fail(const std::string& why, bool say_retry = true);
    void publish();

    struct Stamp {
        std::optional<double> mtime;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    WatchOptions options_;
    LogHook log_;
    AlertHook on_alert_;
    Wait wait_;
    AltIntake intake_;
    std::optional<Stamp> rules_stamp_;             // of the store the rules in use came from
    std::optional<platform::AlertDialog> dialog_;  // the dialog polled now
    std::string last_failure_;                     // said once; logged again only when it changes
    long rule_loads_ = 0, retries_ = 0, late_ = 0;

    mutable std::mutex counts_mutex_;  // guards counts_, which other threads read
    WatchCounts counts_;
};

}  // namespace belnox::intake
