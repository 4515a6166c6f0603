#pragma once
// From MT4's alert dialog to signal files. The watcher remembers the rows already seen
// (the dialog may add new rows at the top or the bottom, so rows are recognised by their
// text, never by counting); the intake translates each new row with the user's rules and
// spools it as an ordinary signal file, so the bridge takes it like any other signal.
//
//   AltIntake intake(mt4::common_files_dir(), load());
//   intake.source = "MT4 alert";
//   intake.once(platform::read_rows(dialog).rows);   // rows already there are never passed on
//   for (;;) intake.poll(dialog);                     // every 0.05 s

#include "intake/rules.hpp"
#include "platform/alert_windows.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace belnox::intake {

using platform::AlertRow;

class AlertWatcher {
public:
    explicit AlertWatcher(std::size_t keep = 400) : keep_(keep) {}

    // The rows not seen before, in input order. The first feed only marks what is there
    // (unless first_marks_all is off), so an alert raised before watching began is never
    // passed on.
    std::vector<AlertRow> feed(const std::vector<AlertRow>& rows, bool first_marks_all = true);

    bool started() const { return started_; }
    std::size_t remembered() const { return order_.size(); }

private:
    std::size_t keep_;
    std::unordered_set<std::string> seen_;
    std::deque<std::string> order_;
    bool started_ = false;
};

// The column that carries the alert message: the longest (the first of equally long).
// Brokers order the columns differently, so the position is never relied on.
std::string pick_text(const AlertRow& row);

struct Spooled {
    std::optional<std::filesystem::path> path;  // absent: not written, see why
    std::string why;
};

// Writes one signal file "sig_<t>_altwin_<nnnn>.txt" (line 1 t, line 2 the alert text,
// line 3 "from=<source>||", CR LF, ASCII) into the spool folder. A name is used at most
// once: free in the spool folder and in done, never handed out before by this process, and
// claimed without ever replacing a file; the file appears complete under its name.
Spooled spool_alert(const std::filesystem::path& spool, const std::string& alert,
                    const std::string& source, double now);

class AltIntake {
public:
    using LogHook = std::function<void(const std::string&)>;

    AltIntake(std::filesystem::path spool, std::vector<AltRule> rules, LogHook log = {},
              bool write = true);

    // Reads the first 8 rows, and only when the row count changed since the last read. A
    // read that stops short passes on the complete rows it got and is tried again on the
    // next poll; before the watcher has started it passes on nothing, since a partial first
    // read would leave older rows unmarked and later pass them on as new.
    std::vector<std::string> poll(const platform::AlertDialog& dialog);
    // Translates and spools the new rows among `rows` (absent: all rows of the first alert
    // dialog found). Returns the alert texts produced.
    std::vector<std::string> once(const std::optional<std::vector<AlertRow>>& rows = std::nullopt,
                                  std::optional<double> now = std::nullopt);

    std::filesystem::path spool;
    std::vector<AltRule> rules;
    LogHook log;
    bool write = true;
    AlertWatcher watcher;
    std::string source;
    long n_poll = 0, n_read = 0, n_new = 0, n_wrote = 0, n_skip = 0;
    long n_fail = 0;         // translated rows whose signal file could not be written
    std::string last_why;    // reason of the last failed translation
    std::string last_error;  // reason of the last failed write
    std::optional<int> last_n;
    bool answered = true;      // false: the last poll got no row count (dialog hung or gone)
    std::string read_problem;  // why the last read stopped short; empty after a complete one
};

}  // namespace belnox::intake
