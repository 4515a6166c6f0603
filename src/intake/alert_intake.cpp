#include "intake/alert_intake.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/mt4.hpp"
#include "platform/move_new.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

namespace belnox::intake {
namespace fs = std::filesystem;
namespace {

// Rows with the same texts are the same alert: the key is the columns joined by a tab.
std::string row_key(const AlertRow& row) { return join(row, "\t"); }

// Signal files are ASCII; anything else becomes "?".
std::string ascii(std::string_view text) {
    std::string out;
    for (char32_t c : to_u32(text)) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string source_field(const std::string& source) {
    std::string kept;
    for (char32_t c : to_u32(source.empty() ? "MT4 alert window" : source))
        if (c < 0x80) kept += static_cast<char>(c);
    kept = trim(kept);
    return kept.empty() ? "MT4" : kept;
}

// Rows a poll reads when the count changed: new rows come on top, a few at a time.
constexpr int POLL_ROWS = 8;

// The four-digit counter of our names allows this many files per second.
constexpr int LAST_SEQUENCE = 9999;

// Last number handed out per (spool folder, second), for the whole process: the bridge
// moves handled files away, so "not in the folder" alone would hand a name out twice.
std::mutex names_mutex;
std::map<std::pair<std::string, long long>, int> last_sequence;

void forget_old_seconds(long long t) {
    if (last_sequence.size() < 4096) return;
    std::erase_if(last_sequence, [t](const auto& e) { return e.first.second < t - 86400; });
}

fs::path temp_name(const fs::path& spool, long long t) {
    static const unsigned long long token = std::random_device{}();
    static std::atomic<long> counter{0};
    // Not "sig_*.txt", so the bridge never takes it up; unique across processes.
    return spool / belnox::format(".altwin_%d_%x_%d.tmp", t, token, counter++);
}

}  // namespace

std::vector<AlertRow> AlertWatcher::feed(const std::vector<AlertRow>& rows, bool first_marks_all) {
    std::vector<AlertRow> fresh;
    for (const auto& row : rows)
        if (seen_.insert(row_key(row)).second && (started_ || !first_marks_all))
            fresh.push_back(row);
    started_ = true;
    return fresh;
}

void AlertWatcher::forget_gone(const std::vector<AlertRow>& all_rows) {
    std::unordered_set<std::string> there;
    for (const auto& row : all_rows) there.insert(row_key(row));
    std::erase_if(seen_, [&](const std::string& key) { return !there.count(key); });
}

std::string pick_text(const AlertRow& row) {
    const std::string* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& cell : row) {
        auto len = code_points(cell);
        if (!best || len > best_len) {
            best = &cell;
            best_len = len;
        }
    }
    return best ? *best : std::string();
}

Spooled spool_alert(const fs::path& spool, const std::string& alert, const std::string& source,
                    double now) {
    auto t = static_cast<long long>(std::floor(now));
    std::error_code ec;
    fs::create_directories(spool, ec);
    if (!fs::is_directory(spool, ec))
        return {std::nullopt,
                belnox::format("★受け口のフォルダを作れません: %s", path_text(spool))};

    std::string body = ascii(std::to_string(t) + "\r\n" + alert + "\r\n" +
                             "from=" + source_field(source) + "||" + "\r\n");
    fs::path tmp = temp_name(spool, t);
    {
        std::FILE* f = open_file(tmp, "wbx");
        if (!f)
            return {std::nullopt, belnox::format("★合図ファイルを書けません: %s", path_text(tmp))};
        bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            fs::remove(tmp, ec);
            return {std::nullopt, belnox::format("★合図ファイルを書けません: %s", path_text(tmp))};
        }
    }

    std::lock_guard lock(names_mutex);
    forget_old_seconds(t);
    auto key = std::make_pair(spool.lexically_normal().string(), t);
    fs::path done = mt4::done_dir(spool);
    for (int n = last_sequence[key] + 1; n <= LAST_SEQUENCE; ++n) {
        std::string name = belnox::format("sig_%d_altwin_%04d.txt", t, n);
        if (fs::exists(spool / name, ec) || fs::exists(done / name, ec)) continue;
        switch (platform::move_new(tmp, spool / name)) {
            case platform::MoveNew::moved:
                last_sequence[key] = n;
                return {spool / name, {}};
            case platform::MoveNew::exists:
                continue;
            case platform::MoveNew::failed:
                fs::remove(tmp, ec);
                return {std::nullopt,
                        belnox::format("★合図ファイルを書けません: %s", path_text(spool / name))};
        }
    }
    fs::remove(tmp, ec);
    return {std::nullopt,
            belnox::format("★合図ファイルの名前が残っていません（%d秒に%d件）", t, LAST_SEQUENCE)};
}

AltIntake::AltIntake(fs::path spool_, std::vector<AltRule> rules_, LogHook log_, bool write_)
    : spool(std::move(spool_)),
      rules(std::move(rules_)),
      log(log_ ? std::move(log_) : LogHook([](const std::string& line) { belnox::log(line); })),
      write(write_) {}

std::vector<std::string> AltIntake::poll(const platform::AlertDialog& dialog) {
    ++n_poll;
    int count = platform::row_count(dialog.list);
    answered = count >= 0;
    if (!answered) return {};
    if (last_n && *last_n == count) return {};
    ++n_read;
    // New rows come on top: a burst longer than the usual read is read down to a row that
    // was there before, so none of it is missed.
    int window = POLL_ROWS;
    if (last_n && count - *last_n >= POLL_ROWS) window = count - *last_n + 1;
    const bool whole = watcher.started() && watcher.crowded(static_cast<std::size_t>(count));
    auto read = platform::read_rows(dialog, whole ? 0 : window);
    if (read.complete) {
        last_n = count;
        read_problem.clear();
    } else {
        last_n.reset();
        read_problem = read.why;
        if (!watcher.started()) return {};
    }
    // Only the rows a usual read covers can be new: one further down appeared where a poll
    // does not look, at a time not known.
    std::vector<AlertRow> top(
        read.rows.begin(),
        read.rows.begin() + std::min<std::ptrdiff_t>(window, std::ssize(read.rows)));
    auto produced = once(top);
    if (whole && read.complete) watcher.forget_gone(read.rows);
    return produced;
}

std::vector<std::string> AltIntake::once(const std::optional<std::vector<AlertRow>>& rows,
                                         std::optional<double> now) {
    std::vector<AlertRow> got;
    if (rows) {
        got = *rows;
    } else {
        auto dialogs = platform::find_alert_windows();
        if (dialogs.empty()) return {};
        got = platform::read_rows(dialogs.front()).rows;
    }
    std::vector<std::string> produced;
    for (const auto& row : watcher.feed(got)) {
        ++n_new;
        std::string text = pick_text(row);
        auto tr = to_alert(text, rules);
        if (!tr.alert) {
            ++n_skip;
            last_why = tr.why;
            log(belnox::format("  （アラートを訳せません: %s ／ %s）", tr.why,
                               first_chars(text, 60)));
            continue;
        }
        if (write) {
            auto written = spool_alert(spool, *tr.alert, source, now.value_or(now_epoch()));
            if (!written.path) {
                // The row is lost for trading, so it is said loudly, with the signal itself.
                ++n_fail;
                last_error = written.why;
                log(belnox::format("  %s（%s）", written.why, *tr.alert));
                continue;
            }
        }
        ++n_wrote;
        produced.push_back(*tr.alert);
        log(belnox::format("  ★アラートから合図 … %s（元: %s）", *tr.alert, first_chars(text, 50)));
    }
    return produced;
}

}  // namespace belnox::intake
