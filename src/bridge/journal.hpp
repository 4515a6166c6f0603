#pragma once
// The order journal, belnox_journal.jsonl beside the record file. Before each step of an
// order is taken the journal says so, with the record rows the step writes, so that a run
// that ends without warning (a crash, a kill, a power cut) is taken up by the next run of
// this program folder without a second order and without a lost or doubled record row:
//
//   a signal file handled         never taken up again, even when it could not be moved
//   an order about to be sent     (on the disk before the request leaves) never sent again;
//                                 the next run looks for its position on the trades stream
//   a trade filled, not settled   followed by the next run to its result
//   a record row                  written into the journal first, then into the record
//                                 file; a row the record file did not get is written at the
//                                 next start, or as soon as the file can be written again,
//                                 and never twice
//
// The journal is the record of truth. When the record file cannot be written (a spreadsheet
// holds it open, a full disk) its rows wait in order, records_waiting() says why, and every
// retry() (on the run's ticks) tries again; the journal and the orders go on meanwhile. When
// the journal itself cannot be written, what is waiting stays in memory in order, problem()
// says why, and the bridge takes no new signal until retry() writes it.
//
// One run at a time owns a journal (a lock file held while the run lasts). Every thread of
// the run uses it; one lock guards it, held only inside its member functions.
//
// The line of an order about to be sent is flushed to the disk by a thread of the journal's
// own while the order gets ready on its worker; the worker waits for it just before the
// request leaves. One flush serves every line written before it, so a burst of orders
// shares it and the thread taking signals never waits for the disk.
//
//   Journal j("practice");
//   auto taken = j.open(folder / "belnox_journal.jsonl", folder / "records2.csv");
//   if (!taken.error.empty()) refuse(taken.error);
//   if (auto line = j.sending(order)) post([=] { if (j.on_disk(*line)) api.buy(...); });

#include "bridge/records.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace belnox::platform {
class FileLock;
}

namespace belnox::bridge {

// An order that was (or was about to be) sent and whose outcome is not known yet.
struct SentOrder {
    std::string id, env, file, text, family, contract, payout;
    long long amount = 0;
    double sent = 0;        // epoch seconds of the first attempt
    double last_try = 0;    // of the latest attempt
    double hold = 15;       // seconds the contract is held
    bool recorded = false;  // its reply was lost and that is already in the record file
    bool tried = false;     // a request was about to leave (without it: still in the queue)
};

// A trade this program placed that has not settled.
struct OpenTrade {
    std::string trade, env, family, contract, payout;
    long long amount = 0;
    double due = 0;                  // epoch seconds its result is expected by
    std::optional<double> sold_pct;  // sold early, with the sell percentage
};

// What earlier runs left, read when a run takes the journal.
struct Taken {
    std::string error;                // not empty: this run may not start (Japanese)
    std::set<std::string> files;      // signal files handled (path text): never taken again
    std::vector<SentOrder> orders;    // this environment's orders of unknown outcome
    std::vector<OpenTrade> trades;    // this environment's trades not settled
    std::vector<std::string> others;  // texts of other environments' unresolved orders
    std::set<std::string> known;      // trades known to be some order's position (of late)
    int rows_written = 0;             // rows the record file was missing, written now
};

// The journal's file name, beside the record file.
std::filesystem::path journal_path_for(const std::filesystem::path& records);

class Journal {
public:
    explicit Journal(std::string env);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes the journal for this run: reads what earlier runs left, writes the rows the
    // record file is missing, and keeps only what is still open.
    Taken open(const std::filesystem::path& journal, const std::filesystem::path& records);
    bool is_open() const;

    // Called (under no lock of the journal) when writing starts or stops failing: the
    // reason, or absent when everything is written again.
    void on_problem(std::function<void(const std::optional<std::string>&)> callback);

    // A record row of no order or trade (a failed early sell).
    void row(const RecordRow& row);
    // A signal file handled without an order (a skip, a record-only trade, not a signal).
    void file_done(const std::string& file, const std::vector<RecordRow>& rows);
    // An order is about to be sent: its line is written and its flush to the disk asked
    // for. Answers what to wait for with on_disk, or nothing when the journal cannot be
    // written: then nothing may be sent.
    [[nodiscard]] std::optional<long long> sending(const SentOrder& order,
                                                   const std::vector<RecordRow>& rows = {});
    // Waits until the line that sending answered `line` for is on the disk, at most the
    // disk wait. Answers why not when it is not (in Japanese, as the order's record says
    // it): then the order may not be sent.
    [[nodiscard]] std::optional<std::string> on_disk(long long line);
    // How long on_disk waits for a flush, and the end of the journal for its flushing thread
    // (a drive that does not answer holds neither an order nor the end of the run).
    void disk_wait(double seconds) { disk_wait_sec_ = seconds; }
    // How a flush reaches the disk (flush_to_disk); tests put a drive that hangs here.
    // Before anything is sent.
    void flush_with(std::function<bool(const std::filesystem::path&)> flush);
    void trying(const std::string& order);  // a further attempt of the same order
    // The order's position: the trade is followed until it settles.
    void filled(const std::string& order, const OpenTrade& trade,
                const std::vector<RecordRow>& rows);
    // The reply was lost: the order stays open until its position is found or given up.
    void lost(const std::string& order, const std::vector<RecordRow>& rows);
    // No position came of the order (refused, too late, stopped, never found).
    void ended(const std::string& order, const std::vector<RecordRow>& rows);
    void sold(const std::string& trade, double pct, const std::vector<RecordRow>& rows);
    void settled(const std::string& trade, const std::vector<RecordRow>& rows);
    // A signal file was claimed for this run (renamed to `at`, out of other runs' reach).
    void claimed(const std::string& file, const std::string& at);
    // A handled signal file left the spool folder, or could not.
    void moved(const std::string& file);
    void stuck(const std::string& file, const std::string& why);

    std::string next_order_id();
    // Why the journal cannot be written (no new order meanwhile); absent when it can.
    std::optional<std::string> problem() const;
    // Why record rows wait for the record file (orders go on); absent when none waits.
    std::optional<std::string> records_waiting() const;
    // The rows waiting for the record file, in order, as it will hold them: with its own rows
    // they are the whole record (the day's counters are rebuilt from both).
    std::vector<std::string> rows_waiting() const;
    // Tries again to write what is waiting (at most twice a second); answers whether the
    // journal is written, so that new orders may go.
    bool retry();

    // What the end of a run could not write, after a last try: record rows (as the record
    // file holds them).
    struct Left {
        std::vector<std::string> waiting;      // in the journal: the next start writes them
        std::vector<std::string> unjournaled;  // not even in the journal: only said in the log
    };
    Left finish();

private:
    struct Entry;
    struct Disk;
    // With `now_or_never`, an entry that cannot be written now is dropped, not kept waiting:
    // what it stands for is not done.
    bool commit(nlohmann::ordered_json doc, const std::vector<RecordRow>& rows,
                bool now_or_never = false);
    bool flush_locked(std::optional<std::string>& changed);
    void write_records_locked();
    void report(const std::optional<std::string>& changed);
    void say_waiting();  // what write_records_locked had to say, under no lock
    long long ask_disk();
    bool probe_disk();
    void flush_to_disk_loop(const std::shared_ptr<Disk>& disk);
    void disk_failed(const std::string& why);

    const std::string env_;
    mutable std::mutex mu_;
    std::filesystem::path journal_, records_;
    std::unique_ptr<platform::FileLock> owner_;
    std::deque<Entry> waiting_;        // in order: not yet in the journal
    std::deque<Entry> unrecorded_;     // in order: in the journal, rows not yet in the record file
    std::optional<std::string> held_;  // why the record file cannot be written
    std::vector<std::string> to_say_;  // log lines about the record file, said under no lock
    long long next_n_ = 1;
    std::string run_id_;
    long long orders_ = 0;
    std::optional<std::string> problem_;
    double last_probe_ = 0;  // when retry last tried a journal with nothing waiting
    std::function<void(const std::optional<std::string>&)> on_problem_;
    bool disk_problem_ = false;  // a flush to the disk failed: problem_ stays until one works

    // Flushes to the disk, done by a thread of the journal's own; its state is shared with
    // that thread, which a drive that never answers may keep beyond the journal's end.
    std::shared_ptr<Disk> disk_;
    std::thread flusher_;
    long long probe_ = 0;  // retry's flush after a failed one (0: none asked); disk_->mu
    double disk_wait_sec_ = 5;
};

}  // namespace belnox::bridge
