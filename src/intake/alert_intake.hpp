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
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace belnox::intake {

using platform::AlertRow;

// Remembers the rows of the dialog already seen. A row is forgotten only once a complete
// read shows that it has left the dialog, so however long the dialog grows, a row still on
// it is never passed on again.
class AlertWatcher {
public:
    // keep: how many rows that may have left the dialog are remembered before a complete
    // read is due (see crowded).
    explicit AlertWatcher(std::size_t keep = 400) : keep_(keep) {}

    // The rows not seen before, in input order; `rows` are the dialog's rows from the top, as
    // far as they were read. The first feed only marks what is there (unless
    // first_marks_all is off), so an alert raised before watching began is never passed on.
    std::vector<AlertRow> feed(const std::vector<AlertRow>& rows, bool first_marks_all = true);
    // Told every row the dialog holds now (a complete read): rows remembered but no longer
    // there have left it and are forgotten.
    void forget_gone(const std::vector<AlertRow>& all_rows);
    // More than `keep` of the rows remembered must have left a dialog of `dialog_rows` rows:
    // time for a complete read, to forget them.
    bool crowded(std::size_t dialog_rows) const { return seen_.size() > dialog_rows + keep_; }

    bool started() const { return started_; }
    std::size_t remembered() const { return seen_.size(); }

private:
    std::size_t keep_;
    std::unordered_set<std::string> seen_;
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

    // Reads the first 8 rows (more when more rows came since the last read, down to one that
    // was there before), and only when the row count changed since the last read; now and
    // then every row, so that the watcher forgets rows that have left the dialog. A read
    // that stops short passes on the complete rows it got and is tried again on the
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
