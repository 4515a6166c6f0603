#include "bridge/journal.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/file_lock.hpp"

#include <cmath>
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
    std::map<std::string, SentOrder> orders;  // outcome unknown
    std::map<std::string, OpenTrade> trades;  // not settled
    std::map<std::string, double> known;      // every trade filled: when it was
    std::map<long long, Json> unconfirmed;    // lines whose rows the record file may miss
};

void take_in(State& s, const Json& d) {
    const std::string op = text_at(d, "op");
    if (d.contains("rows") && d.contains("n") && d["n"].is_number_integer())
        s.unconfirmed[d["n"].get<long long>()] = d;
    if (op == "ok") {
        s.unconfirmed.erase(static_cast<long long>(number_at(d, "n", -1)));
    } else if (op == "file") {
        s.files.try_emplace(text_at(d, "file"));
    } else if (op == "send") {
        auto o = order_of(d);
        if (!o.file.empty()) s.files.try_emplace(o.file);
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

Journal::Journal(std::string env) : env_(std::move(env)) {}
Journal::~Journal() {
    {
        std::lock_guard g(disk_mu_);
        closing_ = true;
    }
    disk_cv_.notify_all();
    // What was asked for is flushed first.
    if (flusher_.joinable()) flusher_.join();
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
    for (const auto& [file, f] : s.files) {
        if (f.moved || !fs::exists(text_path(file), ec)) continue;
        keep(Json{{"op", "file"}, {"file", file}});
        if (!f.stuck.empty()) keep(Json{{"op", "stuck"}, {"file", file}, {"why", f.stuck}});
    }
    for (const auto& [id, o] : s.orders) keep(order_doc("send", o));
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
            waiting_.push_back(std::move(e));
        }
    }
    if (!write_file_atomic(journal, kept, true)) {
        waiting_.clear();
        out.error =
            format("注文の控えを書き直せません（直すまで始めません）: %s", path_text(journal));
        return out;
    }
    next_n_ = n + 1;
    journal_ = journal;
    records_ = records;
    owner_ = std::move(owner);
    run_id_ = format("%x", static_cast<long long>(now_epoch() * 1000));
    if (!rows_in) problem_ = format("%s に書けません", name_of(records));

    for (const auto& [file, f] : s.files) {
        if (f.moved || !fs::exists(text_path(file), ec)) continue;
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

bool Journal::flush_locked(std::optional<std::string>& changed) {
    std::optional<std::string> why;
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
        if (!e.recorded) {
            if (auto failed = append_records(records_, e.lines)) {
                why = format("%s に書けません（%s）", name_of(records_), *failed);
                break;
            }
            e.recorded = true;
            // A mark that does not make it only costs a look into the record file at the
            // next start.
            if (owner_ && e.doc.contains("n"))
                (void)append_whole(journal_, Json{{"op", "ok"}, {"n", e.doc["n"]}}.dump() + "\n");
        }
        waiting_.pop_front();
    }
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
        journaled = waiting_.empty() || waiting_.back().journaled;
        if (!journaled && now_or_never) waiting_.pop_back();
    }
    if (told) report(changed);
    return journaled;
}

bool Journal::retry() {
    std::optional<std::string> changed;
    bool told = false, done = false;
    {
        std::lock_guard g(mu_);
        if (waiting_.empty() && !problem_) return true;
        // Not on every look: a pass over many waiting files asks once.
        const double now = now_epoch();
        if (now - last_probe_ < PROBE_EVERY_SEC) return false;
        last_probe_ = now;
        if (disk_problem_) {
            if (!flush_to_disk(journal_)) return false;
            disk_problem_ = false;
        }
        // Nothing waits, but the last entry could not be written: the journal is tried
        // with a line that says nothing.
        if (waiting_.empty() && owner_)
            waiting_.push_back(Entry{Json{{"op", "probe"}, {"t", now}}, {}, false, true});
        told = flush_locked(changed);
        done = waiting_.empty();
    }
    if (told) report(changed);
    return done;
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
        std::lock_guard g(disk_mu_);
        if (!flusher_.joinable()) flusher_ = std::thread([this] { flush_to_disk_loop(); });
        n = ++asked_;
    }
    disk_cv_.notify_all();
    return n;
}

bool Journal::on_disk(long long line) {
    std::unique_lock lk(disk_mu_);
    disk_cv_.wait(lk, [&] { return flushed_ >= line || closing_; });
    if (flushed_ < line) return false;
    for (const auto& [from, to] : failed_)
        if (line > from && line <= to) return false;
    return true;
}

void Journal::flush_to_disk_loop() {
    std::unique_lock lk(disk_mu_);
    for (;;) {
        disk_cv_.wait(lk, [&] { return closing_ || asked_ > flushed_; });
        if (asked_ == flushed_) return;  // closing, and everything asked for is done
        // Every line written before this flush starts is on the disk when it ends. The
        // path is set when the journal is taken, before anything is asked.
        const long long upto = asked_;
        lk.unlock();
        const bool ok = flush_to_disk(journal_);
        if (!ok) disk_failed();
        lk.lock();
        if (!ok) failed_.emplace_back(flushed_, upto);
        flushed_ = upto;
        disk_cv_.notify_all();
    }
}

void Journal::disk_failed() {
    const std::string why = format("注文の控え（%s）をディスクに書き切れません", name_of(journal_));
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

void Journal::moved(const std::string& file) { commit(Json{{"op", "moved"}, {"file", file}}, {}); }

void Journal::stuck(const std::string& file, const std::string& why) {
    commit(Json{{"op", "stuck"}, {"file", file}, {"why", why}}, {});
}

}  // namespace belnox::bridge
