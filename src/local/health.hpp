#pragma once
// Health of the three things the main window shows as lamps: the broker, signal reception
// and MT4. Each state says only what was looked at: an MT4 process being alive does not
// prove that anything writes signal files, so nothing here reports "normal" for it.
//
//   health::RunFacts run;
//   run.running = true; run.balance_ok = true; run.rows = 498; run.feed_ready = true;
//   auto rows = health::summary(mt4::common_files_dir(), run);
//   rows[0].name == "theoption"; rows[0].state == "ok"; rows[0].detail  // the lamp's tooltip
//
// States: "ok" verified, "warn" running but not verified, "ng" checked and failed,
// "unknown" not checked yet. Nothing here throws or talks to the broker.

#include "common/time.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::local::health {

struct Check {
    std::string state;   // ok, warn, ng, unknown
    std::string line;    // one line
    std::string detail;  // lines joined by "\n"
    bool operator==(const Check&) const = default;
};

struct Row {
    std::string name;
    std::string state, line, detail;
};

struct Newest {
    std::optional<double> time;  // newest modification time, absent when none could be read
    int count = 0;               // every matching file
};

// Files matching pattern (`*` and `?` wildcards, case as written) in folder and, when
// include_done, in its done subfolder.
Newest newest_file(const std::filesystem::path& folder, std::string_view pattern = "sig_*.txt",
                   bool include_done = true);

// When something happened: "受信なし", "12:00:00（30秒前）", short "30秒前", older than a day
// "10/20 21:29".
std::string ago(std::optional<double> time, bool short_form = false, double now = now_epoch());

// Labels of the terminals that wrote the newest `limit` signal files, each once, newest first:
// "A（A-Live）", or "A" when the file names no server.
std::vector<std::string> senders(const std::filesystem::path& spool, std::size_t limit = 60);

// The terminal that wrote the family's newest signal file (among the newest `limit`), or ""
// when that file names no writer or the family has none.
std::string sender_of(const std::filesystem::path& spool, std::string_view family,
                      std::size_t limit = 200);

// The family names of the newest `limit` signal files (the text before ":" on their alert
// line), each once, newest first.
std::vector<std::string> families_seen(const std::filesystem::path& spool, std::size_t limit = 200);

// Display names of the MT4 terminals open on this PC ("12345678 XMTrading（デモ口座）").
// Where terminal windows cannot be seen (Linux, MT4 under Wine) a terminal is named after
// the folder it was installed in, as the terminal list names it.
std::vector<std::string> running_mt4();

Check check_mt4(const std::filesystem::path& spool);

// What the caller knows of the run: the broker facts and the run's own troubles.
struct RunFacts {
    bool running = false;
    bool balance_ok = false;
    std::optional<double> balance_time;
    int rows = 0;                     // contract rows held
    std::optional<double> feed_time;  // the last gateway frame
    // The gateway link is up and its snapshots are in. Without it the rows held are only the
    // copy kept from the link before, and the run takes up no signal until it is back.
    bool feed_ready = false;
    std::optional<double> last_seen;  // the last signal taken up, when known
    // Why the running watcher cannot list the spool folder (it then takes no signals at all).
    std::optional<std::string> spool_error;
    // Why the order journal cannot be written (a run then places no new order).
    std::optional<std::string> journal_error;
    // Why the record file cannot be written now (held by another program: its rows wait in
    // the journal and orders go on).
    std::optional<std::string> records_waiting;
};

Check check_signal(const std::filesystem::path& spool, const RunFacts& run);

// Why the record file (or the order journal; or, while it does not exist, a file beside
// it) cannot be written now: a full disk, a read-only folder, a folder in its place. Writes and
// removes a small probe file beside it; changes nothing else.
std::optional<std::string> record_problem(const std::filesystem::path& records);
Check check_broker(const RunFacts& run);

// Three rows, in this order: "theoption", "シグナル受信", "MT4".
std::vector<Row> summary(const std::filesystem::path& spool, const RunFacts& run = {});

}  // namespace belnox::local::health
