#include "bridge/journal.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/file_lock.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <system_error>

namespace belnox::bridge {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// One line of the journal and the record rows it carries.
struct Journal::Entry {
    Json doc;
    std::vector<std::string> lines;  // its rows as the record file holds them
    bool journaled = false;
    bool recorded = false;  // its rows are in the record file (or it has none)
};

namespace {

// How long a settled trade stays known (Taken::known).
constexpr double KNOWN_KEEP_SEC = 86400.0;
// While something cannot be written, how often retry tries again.
constexpr double PROBE_EVERY_SEC = 0.5;
// How long retry waits for its own flush after a failed one.
constexpr double PROBE_WAIT_SEC = 0.5;

std::string text_at(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_at(const Json& doc, const char* key, double fallback = 0) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_number() ? it->get<double>() : fallback;
}

std::vector<std::string> rows_at(const Json& doc) {
    std::vector<std::string> out;
    auto it = doc.find("rows");
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& r : *it)
        if (r.is_string()) out.push_back(r.get<std::string>());
    return out;
}

Json order_doc(const char* op, const SentOrder& o) {
    Json d{{"op", op},
           {"order", o.id},
           {"env", o.env},
           {"file", o.file},
           {"text", o.text},
           {"family", o.family},
           {"contract", o.contract},
           {"amount", o.amount},
           {"payout", o.payout},
           {"hold", o.hold},
           {"t", o.sent}};
    if (o.last_try > o.sent) d["last"] = o.last_try;
    if (o.recorded) d["lost"] = true;
    // Kept over every restart: an order that may have reached the broker is never called
    // one that was not sent.
    if (o.tried) d["tried"] = true;
    return d;
}

SentOrder order_of(const Json& d) {
    SentOrder o;
    o.id = text_at(d, "order");
    o.env = text_at(d, "env");
    o.file = text_at(d, "file");
    o.text = text_at(d, "text");
    o.family = text_at(d, "family");
    o.contract = text_at(d, "contract");
    o.payout = text_at(d, "payout");
    o.amount = std::llround(number_at(d, "amount"));
    o.hold = number_at(d, "hold", 15);
    o.sent = number_at(d, "t");
    o.last_try = number_at(d, "last", o.sent);
    o.recorded = d.value("lost", false);
    o.tried = d.value("tried", false);
    return o;
}

Json trade_doc(const std::string& order, const OpenTrade& t) {
    Json d{
        {"op", "fill"},           {"trade", t.trade},   {"env", t.env},       {"family", t.family},
        {"contract", t.contract}, {"amount", t.amount}, {"payout", t.payout}, {"due", t.due}};
    if (!order.empty()) d["order"] = order;
    if (t.sold_pct) d["sold"] = *t.sold_pct;
    d["t"] = now_epoch();
    return d;
}

OpenTrade trade_of(const Json& d) {
    OpenTrade t;
    t.trade = text_at(d, "trade");
    t.env = text_at(d, "env");
    t.family = text_at(d, "family");
    t.contract = text_at(d, "contract");
    t.payout = text_at(d, "payout");
    t.amount = std::llround(number_at(d, "amount"));
    t.due = number_at(d, "due");
    if (d.contains("sold") && d["sold"].is_number()) t.sold_pct = d["sold"].get<double>();
    return t;
}

// What the journal says once all its lines are read, in order.
struct State {
    struct File {
        bool moved = false;
        std::string stuck;  // why it could not be moved
    };
    std::map<std::string, File> files;
    std::map<std::string, std::string> claims;  // file → where this program folder's claim put it
    std::map<std::string, SentOrder> orders;    // outcome unknown
    std::map<std::string, OpenTrade> trades;    // not settled
    std::map<std::string, double> known;        // every trade filled: when it was
    std::map<long long, Json> unconfirmed;      // lines whose rows the record file may miss
};

// A file handled: a name whose earlier file was moved away holds a new file now (writers
// may use a name again), which is not moved yet.
void handled_again(State& s, const std::string& file) {
    auto& f = s.files[file];
    if (f.moved) f = {};
}

void take_in(State& s, const Json& d) {
    const std::string op = text_at(d, "op");
    if (d.contains("rows") && d.contains("n") && d["n"].is_number_integer())
        s.unconfirmed[d["n"].get<long long>()] = d;
    if (op == "ok") {
        s.unconfirmed.erase(static_cast<long long>(number_at(d, "n", -1)));
    } else if (op == "file") {
        handled_again(s, text_at(d, "file"));
    } else if (op == "send") {
        auto o = order_of(d);
        if (!o.file.empty()) handled_again(s, o.file);
        s.orders[o.id] = std::move(o);
    } else if (op == "try") {
        if (auto it = s.orders.find(text_at(d, "order")); it != s.orders.end()) {
            it->second.last_try = number_at(d, "t", it->second.last_try);
            it->second.tried = true;
        }
    } else if (op == "lost") {
        if (auto it = s.orders.find(text_at(d, "order")); it != s.orders.end())
            it->second.recorded = true;
    } else if (op == "end") {
        s.orders.erase(text_at(d, "order"));
    } else if (op == "fill") {
        s.orders.erase(text_at(d, "order"));
        auto t = trade_of(d);
        if (!t.trade.empty()) {
            s.known[t.trade] = number_at(d, "t");
            s.trades[t.trade] = std::move(t);
        }
    } else if (op == "known") {
        s.known[text_at(d, "trade")] = number_at(d, "t");
    } else if (op == "sold") {
        if (auto it = s.trades.find(text_at(d, "trade")); it != s.trades.end())
            it->second.sold_pct = number_at(d, "pct");
    } else if (op == "settle") {
        s.trades.erase(text_at(d, "trade"));
    } else if (op == "claim") {
        s.claims[text_at(d, "file")] = text_at(d, "at");
    } else if (op == "moved") {
        s.files[text_at(d, "file")].moved = true;
    } else if (op == "stuck") {
        auto& f = s.files[text_at(d, "file")];
        f.moved = false;
        f.stuck = text_at(d, "why");
    }
}

// How often each line occurs in text.
std::size_t occurrences(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

}  // namespace

fs::path journal_path_for(const fs::path& records) {
    return records.parent_path() / "belnox_journal.jsonl";
}

// Flushes to the disk, asked for and done in order: the n-th ask is done once flushed >= n,
// and failed when it lies in one of failed (from, to].
struct Journal::Disk {
    std::mutex mu;
    std::condition_variable cv;
    long long asked = 0, flushed = 0;
    std::vector<std::pair<long long, long long>> failed;
    bool closing = false;
    bool ended = false;      // the flushing thread has returned
    bool abandoned = false;  // the journal is gone: the thread touches nothing but this
    bool calling = false;    // the thread is telling the journal of a failed flush
    fs::path file;
    std::function<bool(const fs::path&)> flush = flush_to_disk;
};

Journal::Journal(std::string env) : env_(std::move(env)), disk_(std::make_shared<Disk>()) {}

Journal::~Journal() {
    if (!flusher_.joinable()) return;
    bool ended = false;
    {
        std::unique_lock lk(disk_->mu);
        disk_->closing = true;
        disk_->cv.notify_all();
        // What was asked for is flushed first, but a drive that does not answer holds the
        // end of the run no longer than it holds an order.
        ended = disk_->cv.wait_for(lk, std::chrono::duration<double>(disk_wait_sec_),
                                   [&] { return disk_->ended; });
        if (!ended) {
            disk_->cv.wait(lk, [&] { return !disk_->calling; });
            disk_->abandoned = true;
        }
    }
    if (ended) {
        flusher_.join();
        return;
    }
    flusher_.detach();
    log(format("★注文の控え（%s）のディスクへの書き込みが終わらないまま閉じました",
               name_of(disk_->file)));
}

void Journal::flush_with(std::function<bool(const fs::path&)> flush) {
    std::lock_guard g(disk_->mu);
    disk_->flush = std::move(flush);
}

bool Journal::is_open() const {
    std::lock_guard g(mu_);
    return owner_ != nullptr;
}

Taken Journal::open(const fs::path& journal, const fs::path& records) {
    Taken out;
    std::lock_guard g(mu_);
    std::error_code ec;
    if (journal.has_parent_path()) fs::create_directories(journal.parent_path(), ec);
    const fs::path lock_file = platform::lock_path_for(journal);
    auto owner = std::make_unique<platform::FileLock>(lock_file, false);
    if (!owner->locked()) {
        out.error = fs::exists(lock_file, ec)
                        ? format(
                              "別の BELNOX がこのフォルダで動いています（同じ合図を二度注文"
                              "しないよう、ここでは始めません）: %s",
                              path_text(journal.parent_path()))
                        : format("注文の控えを置けません（フォルダに書けません）: %s",
                                 path_text(journal.parent_path()));
        return out;
    }
    std::string bytes;
    if (fs::exists(journal, ec)) {
        auto read = fs::is_regular_file(journal, ec) ? read_file(journal) : std::nullopt;
        if (!read) {
            out.error =
                format("注文の控えを読めません（直すまで始めません）: %s", path_text(journal));
            return out;
        }
        bytes = std::move(*read);
    }
    // A row that the last run was writing when it ended is written whole again below.
    cut_partial_row(records);

    State s;
    for (const auto& line : split(bytes, '\n')) {
        // A line cut off by a crash does not parse and says nothing.
        auto d = Json::parse(line, nullptr, false);
        if (d.is_object()) take_in(s, d);
    }

    // Rows the record file is missing: each line as often as the journal has it but the
    // file does not.
    std::vector<std::vector<std::string>> missing;  // per unconfirmed line
    if (!s.unconfirmed.empty()) {
        const std::string have = read_file(records).value_or("");
        std::map<std::string, std::size_t> found;
        for (const auto& [n, d] : s.unconfirmed) {
            auto& lost = missing.emplace_back();
            for (const auto& l : rows_at(d)) {
                auto [it, fresh] = found.try_emplace(l, 0);
                if (fresh) it->second = occurrences(have, l);
                if (it->second > 0)
                    --it->second;
                else
                    lost.push_back(l);
            }
        }
    }
    std::vector<std::string> all_missing;
    for (const auto& m : missing) all_missing.insert(all_missing.end(), m.begin(), m.end());
    bool rows_in = all_missing.empty();
    if (!rows_in && !append_records(records, all_missing)) {
        rows_in = true;
        out.rows_written = static_cast<int>(all_missing.size());
    }

    // What stays open is all the journal keeps.
    std::string kept;
    auto keep = [&](const Json& d) {
        kept += d.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    };
    // A handled file is known while it lies in the spool folder or in the claim folder.
    auto still_there = [&](const std::string& file) {
        if (fs::exists(text_path(file), ec)) return true;
        auto at = s.claims.find(file);
        return at != s.claims.end() && !at->second.empty() && fs::exists(text_path(at->second), ec);
    };
    for (const auto& [file, at] : s.claims) {
        auto f = s.files.find(file);
        if (!at.empty() && fs::exists(text_path(at), ec) &&
            (f == s.files.end() || !f->second.moved))
            keep(Json{{"op", "claim"}, {"file", file}, {"at", at}});
    }
    for (const auto& [file, f] : s.files) {
        if (f.moved || !still_there(file)) continue;
        keep(Json{{"op", "file"}, {"file", file}});
        if (!f.stuck.empty()) keep(Json{{"op", "stuck"}, {"file", file}, {"why", f.stuck}});
    }
    for (const auto& [id, o] : s.orders) {
        keep(order_doc("send", o));
        // Its file is gone already: a file under that name later is another one.
        if (auto f = s.files.find(o.file); f != s.files.end() && f->second.moved)
            keep(Json{{"op", "moved"}, {"file", o.file}});
    }
    for (const auto& [id, t] : s.trades) keep(trade_doc({}, t));
    // Trades already explained stay known for a day: an earlier run's order of unknown
    // outcome must not take one of them for its own position.
    const double now = now_epoch();
    for (const auto& [id, at] : s.known)
        if (!s.trades.count(id) && now - at < KNOWN_KEEP_SEC)
            keep(Json{{"op", "known"}, {"trade", id}, {"t", at}});
    long long n = 0;
    if (!rows_in) {
        for (const auto& m : missing) {
            if (m.empty()) continue;
            Json d{{"op", "row"}, {"n", ++n}, {"rows", m}};
            keep(d);
            Entry e;
            e.doc = std::move(d);
            e.lines = m;
            e.journaled = true;
            unrecorded_.push_back(std::move(e));
        }
    }
    if (!write_file_atomic(journal, kept, true)) {
        unrecorded_.clear();
        out.error =
            format("注文の控えを書き直せません（直すまで始めません）: %s", path_text(journal));
        return out;
    }
    next_n_ = n + 1;
    journal_ = journal;
    records_ = records;
    owner_ = std::move(owner);
    run_id_ = format("%x", static_cast<long long>(now_epoch() * 1000));
    if (!rows_in)
        held_ = format("%s に書けません。前の稼働の %d行が書き足されるのを待っています",
                       name_of(records), static_cast<long long>(all_missing.size()));

    for (const auto& [file, f] : s.files) {
        if (f.moved || !still_there(file)) continue;
        out.files.insert(file);
    }
    for (const auto& [id, o] : s.orders) {
        if (o.env == env_)
            out.orders.push_back(o);
        else
            out.others.push_back(o.text);
    }
    for (const auto& [id, t] : s.trades)
        if (t.env == env_) out.trades.push_back(t);
    for (const auto& [id, at] : s.known) out.known.insert(id);
    return out;
}

void Journal::on_problem(std::function<void(const std::optional<std::string>&)> callback) {
    std::lock_guard g(mu_);
    on_problem_ = std::move(callback);
}

std::string Journal::next_order_id() {
    std::lock_guard g(mu_);
    return format("%s-%d", run_id_.empty() ? std::string("0") : run_id_, ++orders_);
}

std::optional<std::string> Journal::problem() const {
    std::lock_guard g(mu_);
    return problem_;
}

std::optional<std::string> Journal::records_waiting() const {
    std::lock_guard g(mu_);
    return held_;
}

std::vector<std::string> Journal::rows_waiting() const {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto* entries : {&unrecorded_, &waiting_})
        for (const auto& e : *entries)
            if (!e.recorded) out.insert(out.end(), e.lines.begin(), e.lines.end());
    return out;
}

bool Journal::flush_locked(std::optional<std::string>& changed) {
    std::optional<std::string> why;
    // The journal in order, whatever the record file does.
    while (!waiting_.empty()) {
        Entry& e = waiting_.front();
        if (!e.journaled && owner_) {
            const std::string line =
                e.doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            if (auto failed = append_whole(journal_, line)) {
                why = format("注文の控え（%s）に書けません（%s）", name_of(journal_), *failed);
                break;
            }
        }
        e.journaled = true;
        if (!e.recorded) unrecorded_.push_back(std::move(e));
        waiting_.pop_front();
    }
    write_records_locked();
    // A failed flush to the disk is not mended by a line that reached the system.
    if (!why && disk_problem_) return false;
    if (why == problem_) return false;
    // Said once when it starts and once when it ends, not on every row.
    const bool started = why && !problem_;
    problem_ = why;
    if (started || !why) {
        changed = why;
        return true;
    }
    return false;
}

// The rows waiting for the record file, all in one append (whole rows, in order, or none).
void Journal::write_records_locked() {
    if (unrecorded_.empty()) return;
    std::vector<std::string> lines;
    for (const auto& e : unrecorded_) lines.insert(lines.end(), e.lines.begin(), e.lines.end());
    if (auto failed = append_records(records_, lines)) {
        if (!held_)
            to_say_.push_back(
                format("★%s に書けません（%s）。他のプログラム（Excel など）が開いている"
                       "ようです。記録の行は注文の控えに残し、書けるようになったら順に書き足し"
                       "ます（注文は続けます）",
                       name_of(records_), *failed));
        held_ = format(
            "%s に書けません（%s）。他のプログラムが開いているようです。%d行が"
            "書き足されるのを待っています",
            name_of(records_), *failed, static_cast<long long>(lines.size()));
        return;
    }
    // A mark that does not make it only costs a look into the record file at the next start.
    std::string marks;
    for (const auto& e : unrecorded_)
        if (e.doc.contains("n")) marks += Json{{"op", "ok"}, {"n", e.doc["n"]}}.dump() + "\n";
    if (owner_ && !marks.empty()) (void)append_whole(journal_, marks);
    if (held_)
        to_say_.push_back(
            format("%s にまた書けるようになりました（待っていた %d行を書き足しました）",
                   name_of(records_), static_cast<long long>(lines.size())));
    held_.reset();
    unrecorded_.clear();
}

void Journal::say_waiting() {
    std::vector<std::string> lines;
    {
        std::lock_guard g(mu_);
        lines.swap(to_say_);
    }
    for (const auto& l : lines) log(l);
}

void Journal::report(const std::optional<std::string>& why) {
    if (why)
        log(
            format("記録ファイルへの書き込みに失敗しました: %s（書けるようになるまで新しい注文を"
                   "止めます）",
                   *why));
    else
        log("記録ファイルにまた書けるようになりました（注文を再開します）");
    std::function<void(const std::optional<std::string>&)> callback;
    {
        std::lock_guard g(mu_);
        callback = on_problem_;
    }
    if (callback) callback(why);
}

bool Journal::commit(Json doc, const std::vector<RecordRow>& rows, bool now_or_never) {
    std::optional<std::string> changed;
    bool told = false, journaled = false;
    {
        std::lock_guard g(mu_);
        Entry e;
        const double now = now_epoch();
        for (const auto& r : rows) e.lines.push_back(record_line(env_, r, now));
        e.recorded = e.lines.empty();
        if (!e.lines.empty()) {
            doc["n"] = next_n_++;
            doc["rows"] = e.lines;
        }
        e.doc = std::move(doc);
        waiting_.push_back(std::move(e));
        told = flush_locked(changed);
        journaled = waiting_.empty();
        if (!journaled && now_or_never) waiting_.pop_back();
    }
    say_waiting();
    if (told) report(changed);
    return journaled;
}

bool Journal::retry() {
    std::optional<std::string> changed;
    bool told = false, done = false, probe = false;
    {
        std::lock_guard g(mu_);
        if (waiting_.empty() && unrecorded_.empty() && !problem_) return true;
        // Not on every look: a pass over many waiting files asks once.
        const double now = now_epoch();
        if (now - last_probe_ < PROBE_EVERY_SEC) return waiting_.empty() && !problem_;
        last_probe_ = now;
        probe = disk_problem_;
    }
    // The disk is asked by the journal's own thread, never waited for without a bound.
    if (probe && !probe_disk()) return false;
    {
        std::lock_guard g(mu_);
        if (probe) disk_problem_ = false;
        // Nothing waits, but the last entry could not be written: the journal is tried
        // with a line that says nothing.
        if (waiting_.empty() && problem_ && owner_)
            waiting_.push_back(Entry{Json{{"op", "probe"}, {"t", now_epoch()}}, {}, false, true});
        told = flush_locked(changed);
        done = waiting_.empty() && !problem_;
    }
    say_waiting();
    if (told) report(changed);
    return done;
}

Journal::Left Journal::finish() {
    Left left;
    std::optional<std::string> changed;
    bool told = false;
    {
        std::lock_guard g(mu_);
        told = flush_locked(changed);
        for (const auto& e : unrecorded_)
            left.waiting.insert(left.waiting.end(), e.lines.begin(), e.lines.end());
        for (const auto& e : waiting_)
            if (!e.recorded)
                left.unjournaled.insert(left.unjournaled.end(), e.lines.begin(), e.lines.end());
    }
    say_waiting();
    if (told) report(changed);
    return left;
}

void Journal::row(const RecordRow& r) { commit(Json{{"op", "row"}}, {r}); }

void Journal::file_done(const std::string& file, const std::vector<RecordRow>& rows) {
    commit(Json{{"op", "file"}, {"file", file}}, rows);
}

std::optional<long long> Journal::sending(const SentOrder& order,
                                          const std::vector<RecordRow>& rows) {
    if (!is_open()) return std::nullopt;
    // One that cannot be written is not kept for later: the order is not sent.
    if (!commit(order_doc("send", order), rows, true)) return std::nullopt;
    // On the disk before the request leaves (on_disk): a power cut must not forget it was
    // sent.
    return ask_disk();
}

long long Journal::ask_disk() {
    long long n = 0;
    {
        std::lock_guard g(disk_->mu);
        if (!flusher_.joinable()) {
            // The path is set when the journal is taken, before anything is asked.
            disk_->file = journal_;
            flusher_ = std::thread([this, d = disk_] { flush_to_disk_loop(d); });
        }
        n = ++disk_->asked;
    }
    disk_->cv.notify_all();
    return n;
}

std::optional<std::string> Journal::on_disk(long long line) {
    std::unique_lock lk(disk_->mu);
    const bool done = disk_->cv.wait_for(lk, std::chrono::duration<double>(disk_wait_sec_),
                                         [&] { return disk_->flushed >= line || disk_->closing; });
    if (!done) {
        lk.unlock();
        // Also later signals wait, as for a failed flush, until one is done again.
        disk_failed(
            format("注文の控え（%s）のディスクへの書き込みが終わりません", name_of(journal_)));
        return format("注文の控えが%.0f秒待ってもディスクに書き終わらないため発注しませんでした",
                      disk_wait_sec_);
    }
    bool failed = disk_->flushed < line;
    for (const auto& [from, to] : disk_->failed)
        if (line > from && line <= to) failed = true;
    if (failed) return std::string("注文の控えをディスクに書き切れないため発注しませんでした");
    return std::nullopt;
}

// After a failed (or unfinished) flush: one more, asked of the journal's thread and waited
// for a short while. True once one has reached the disk.
bool Journal::probe_disk() {
    std::unique_lock lk(disk_->mu);
    if (probe_ == 0) {
        lk.unlock();
        const long long n = ask_disk();
        lk.lock();
        if (probe_ == 0) probe_ = n;
    }
    if (!disk_->cv.wait_for(lk, std::chrono::duration<double>(PROBE_WAIT_SEC),
                            [&] { return disk_->flushed >= probe_ || disk_->closing; }))
        return false;  // still on it: looked at again on the next retry
    bool failed = disk_->flushed < probe_;
    for (const auto& [from, to] : disk_->failed)
        if (probe_ > from && probe_ <= to) failed = true;
    probe_ = 0;
    return !failed;
}

// The journal's own thread. It keeps the shared state alive, so that a flush that never
// returns can be left behind by the end of the journal.
void Journal::flush_to_disk_loop(const std::shared_ptr<Disk>& d) {
    std::unique_lock lk(d->mu);
    for (;;) {
        d->cv.wait(lk, [&] { return d->closing || d->asked > d->flushed; });
        if (d->asked == d->flushed) break;  // closing, and everything asked for is done
        // Every line written before this flush starts is on the disk when it ends.
        const long long upto = d->asked;
        const auto flush = d->flush;
        const fs::path file = d->file;
        lk.unlock();
        const bool ok = flush(file);
        lk.lock();
        if (d->abandoned) break;
        if (!ok) {
            d->failed.emplace_back(d->flushed, upto);
            d->calling = true;
            lk.unlock();
            disk_failed(format("注文の控え（%s）をディスクに書き切れません", name_of(file)));
            lk.lock();
            d->calling = false;
        }
        d->flushed = upto;
        d->cv.notify_all();
    }
    d->ended = true;
    d->cv.notify_all();
}

void Journal::disk_failed(const std::string& why) {
    bool started = false;
    {
        std::lock_guard g(mu_);
        started = !problem_;
        problem_ = why;
        disk_problem_ = true;
    }
    if (started) report(why);
}

void Journal::trying(const std::string& order) {
    commit(Json{{"op", "try"}, {"order", order}, {"t", now_epoch()}}, {});
}

void Journal::filled(const std::string& order, const OpenTrade& trade,
                     const std::vector<RecordRow>& rows) {
    commit(trade_doc(order, trade), rows);
}

void Journal::lost(const std::string& order, const std::vector<RecordRow>& rows) {
    commit(Json{{"op", "lost"}, {"order", order}}, rows);
}

void Journal::ended(const std::string& order, const std::vector<RecordRow>& rows) {
    commit(Json{{"op", "end"}, {"order", order}}, rows);
}

void Journal::sold(const std::string& trade, double pct, const std::vector<RecordRow>& rows) {
    commit(Json{{"op", "sold"}, {"trade", trade}, {"pct", pct}}, rows);
}

void Journal::settled(const std::string& trade, const std::vector<RecordRow>& rows) {
    commit(Json{{"op", "settle"}, {"trade", trade}}, rows);
}

void Journal::claimed(const std::string& file, const std::string& at) {
    commit(Json{{"op", "claim"}, {"file", file}, {"at", at}}, {});
}

void Journal::moved(const std::string& file) { commit(Json{{"op", "moved"}, {"file", file}}, {}); }

void Journal::stuck(const std::string& file, const std::string& why) {
    commit(Json{{"op", "stuck"}, {"file", file}, {"why", why}}, {});
}

}  // namespace belnox::bridge
