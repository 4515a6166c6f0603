/*
 * Works out the three lamp states from the spool folder of signal files, the open MT4 terminals
 * and the RunFacts the caller passes in. Every file scan goes through matching, which keeps plain
 * files whose name fits a wildcard, in the folder and its done subfolder. newest_signals orders
 * those files by modification time, and senders, families_seen and sender_of read the second and
 * third lines of each. check_mt4, check_signal and check_broker each build a Check whose detail
 * lines are joined with newlines, and summary runs them in a fixed order. check_broker reads
 * RunFacts alone, while record_problem writes a probe file.
 */
#include "local/health.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "intake/mt4.hpp"
#include "platform/processes.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace belnox::local::health {
namespace fs = std::filesystem;
namespace {

// Default pattern for signal files; newest_file's declared default spells the same text, so the
// two must change together.
const char* const SIGNAL_PATTERN = "sig_*.txt";

// Shell-style match of a whole file name: `*` any run, `?` one byte.
bool wildcard(std::string_view pattern, std::string_view name) {
    // p and n walk the pattern and the name. star holds the position of the last `*` seen, and
    // mark the name position it has absorbed up to, so a later mismatch can retry with that star
    // taking one more byte. Bytes are compared as they are, so case must match.
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // Backtrack: the last star swallows one more byte and matching resumes just after it.
            // E.g. "sig_*.txt" against "sig_a.txt": at 'a' the '.' fails, the star takes 'a', then
            // ".txt" matches to the end.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars were skipped just above, since they match nothing. The name matches only if
    // the whole pattern is used up, so "*" also matches an empty name.
    return p == pattern.size();
}

std::string file_name(const fs::path& p) { return path_text(p.filename()); }

std::vector<fs::path> matching(const fs::path& folder, std::string_view pattern,
                               bool include_done) {
    std::vector<fs::path> out;
    // Any error opening or stepping a directory ends that directory's scan silently, so a missing
    // folder yields no files.
    auto scan = [&](const fs::path& dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Plain files only: reading a FIFO with a signal file's name would hang the lamp.
            std::error_code st;
            // is_regular_file follows symlinks, so the separate is_symlink test is what keeps
            // links to regular files out. A status error in st counts as not matching.
            if (wildcard(pattern, file_name(it->path())) && it->is_regular_file(st) &&
                !it->is_symlink(st))
                out.push_back(it->path());
        }
    };
    scan(folder);
    // The done subfolder is scanned after the folder itself, so files found in the folder come
    // first in the list.
    if (include_done) scan(intake::mt4::done_dir(folder));
    return out;
}

// Signal files of the spool folder and done, newest first; files without a readable time
// are left out.
std::vector<fs::path> newest_signals(const fs::path& spool, std::size_t limit) {
    std::vector<std::pair<double, fs::path>> timed;
    // Files whose modification time cannot be read are dropped here, so they never take a place
    // within limit.
    for (auto& p : matching(spool, SIGNAL_PATTERN, true))
        if (auto t = file_mtime(p)) timed.emplace_back(*t, std::move(p));
    // Stable, so files with equal times keep the order matching found them in.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // A limit of 0 leaves nothing.
    if (timed.size() > limit) timed.resize(limit);
    std::vector<fs::path> out;
    for (auto& t : timed) out.push_back(std::move(t.second));
    return out;
}

// The lines of a signal file read as the order path reads them; absent when the file
// cannot be read.
std::optional<std::vector<std::string>> file_lines(const fs::path& p) {
    auto bytes = read_file(p);
    if (!bytes) return std::nullopt;
    // Splitting the same way as the order path means the indexes used below (1 for the alert line,
    // 2 for the writer line) point at the same lines it sees.
    return intake::mt4::signal_lines(*bytes);
}

std::string line_at(const std::vector<std::string>& lines, std::size_t i) {
    // Lines past the end read as empty, so a short file falls through the checks below instead of
    // failing.
    return i < lines.size() ? trim(lines[i]) : std::string();
}

constexpr std::string_view FROM = "from=";

// The writer fields of a third line, or absent when it names no writer.
std::optional<std::vector<std::string>> writer_fields(const std::string& line3) {
    if (!line3.starts_with(FROM)) return std::nullopt;
    // E.g. "from=A|A-Live" gives the fields A and A-Live. A line without the prefix, an empty one
    // included, names no writer.
    return split(std::string_view(line3).substr(FROM.size()), '|');
}

std::string two(int v) { return format("%02d", v); }

}  // namespace

// count includes files whose time cannot be read. time is the largest readable modification time,
// and stays absent if there is none.
Newest newest_file(const fs::path& folder, std::string_view pattern, bool include_done) {
    Newest out;
    for (const auto& p : matching(folder, pattern, include_done)) {
        ++out.count;
        if (auto t = file_mtime(p); t && (!out.time || *t > *out.time)) out.time = t;
    }
    return out;
}

std::string ago(std::optional<double> time, bool short_form, double now) {
    // Zero is treated like absent, so an unset epoch time shows as no reception.
    if (!time || *time == 0) return "受信なし";
    // Clamped so that a time slightly in the future shows as 0 seconds ago.
    double d = std::max(0.0, now - *time);
    auto lt = local_time(*time);
    // From a full day on, the local date and time are shown instead of a relative age.
    if (d >= 86400)
        return two(lt.month) + "/" + two(lt.day) + " " + two(lt.hour) + ":" + two(lt.minute);
    auto whole = static_cast<long long>(std::floor(d));
    // Bands: under 90 s in seconds, under 5400 s in whole minutes, else whole hours. E.g. 150 s
    // gives 2分前 and 5400 s gives 1時間前.
    std::string rel = d < 90     ? format("%d秒前", whole)
                      : d < 5400 ? format("%d分前", whole / 60)
                                 : format("%d時間前", whole / 3600);
    if (short_form) return rel;
    return local_hms(*time) + "（" + rel + "）";
}

std::vector<std::string> senders(const fs::path& spool, std::size_t limit) {
    std::vector<std::string> out;
    // Files come newest first, so each label lands at the position of its newest file.
    for (const auto& p : newest_signals(spool, limit)) {
        auto lines = file_lines(p);
        if (!lines) continue;
        auto fields = writer_fields(line_at(*lines, 2));
        // Unreadable files, and files whose third line names no writer, are skipped.
        if (!fields || fields->empty()) continue;
        std::string label = (*fields)[0];
        // The second field is added in full-width brackets only when it is present and non-empty.
        if (fields->size() > 1 && !(*fields)[1].empty()) label += "（" + (*fields)[1] + "）";
        if (!label.empty() && std::find(out.begin(), out.end(), label) == out.end())
            out.push_back(label);
    }
    return out;
}

namespace {
// The family named by a signal file's alert line ("Kestrel:USDJPY High 15sec"), or "".
std::string family_of(const std::vector<std::string>& lines) {
    std::string alert = line_at(lines, 1);
    auto colon = alert.find(':');
    // Takes the text before the first colon, trimmed; a line without a colon gives no family.
    return colon == std::string::npos ? std::string() : trim(alert.substr(0, colon));
}
}  // namespace

std::vector<std::string> families_seen(const fs::path& spool, std::size_t limit) {
    std::vector<std::string> out;
    for (const auto& p : newest_signals(spool, limit)) {
        auto lines = file_lines(p);
        if (!lines) continue;
        std::string fam = family_of(*lines);
        if (!fam.empty() && std::find(out.begin(), out.end(), fam) == out.end())
            out.push_back(std::move(fam));
    }
    return out;
}

std::string sender_of(const fs::path& spool, std::string_view family, std::size_t limit) {
    for (const auto& p : newest_signals(spool, limit)) {
        auto lines = file_lines(p);
        if (!lines) continue;
        // The newest readable file of the family decides. If it names no writer the result is
        // empty, even when an older file of that family names one.
        if (family_of(*lines) != family) continue;
        auto fields = writer_fields(line_at(*lines, 2));
        return fields && !fields->empty() ? (*fields)[0] : std::string();
    }
    return {};
}

std::vector<std::string> running_mt4() {
    namespace mt4 = intake::mt4;
    std::vector<std::string_view> images(mt4::TERMINAL_EXES.begin(), mt4::TERMINAL_EXES.end());
    std::vector<std::string> out;
    for (const auto& w : platform::program_windows(images, mt4::MAIN_CLASS_PART)) {
        std::string name;
        // A window with a title is named from it. Otherwise the name comes from its executable's
        // folder, cut at the last slash or backslash so that both separators work.
        if (!w.title.empty()) {
            name = mt4::display_name(w.title);
        } else {
            // No window to read: name it after its install folder, like the terminal list.
            auto cut = w.image_path.find_last_of("\\/");
            std::string folder =
                cut == std::string::npos ? std::string() : w.image_path.substr(0, cut);
            // An image path with no separator gives an empty folder.
            name = mt4::terminal_name(folder, platform::image_name(w.image_path));
        }
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

Check check_mt4(const fs::path& spool) {
    std::error_code ec;
    // A spool path that is not a directory, or that cannot be checked, ends the check as ng before
    // any terminal is looked at.
    if (!fs::is_directory(spool, ec))
        return {"ng", "受け口のフォルダがありません",
                join({format("見ている場所 … %s", path_text(spool)),
                      "MT4 がこのフォルダに合図ファイルを書きます。",
                      "フォルダが無い＝まだ一度も書かれていません。"},
                     "\n")};
    auto newest = newest_file(spool);
    auto names = running_mt4();
    // When no terminal can be named, fall back to a process count. A negative count is reported
    // below as unable to check.
    int count = names.empty() ? platform::count_processes(intake::mt4::TERMINAL_EXE)
                              : static_cast<int>(names.size());
    auto writers = senders(spool);
    std::string watched = !names.empty() ? join(names, "／")
                          : count > 0    ? format("%d個", count)
                                         : "ありません";
    std::string detail =
        join({format("監視中の MT4 … %s", watched), format("見ている場所 … %s", path_text(spool)),
              format("最後に書かれた合図 … %s（これまで %d件）", ago(newest.time), newest.count),
              format("合図を書いている MT4 … %s",
                     writers.empty() ? std::string("まだ分かりません") : join(writers, "／")),
              "※ MT4 が開いていることと、お使いのインジケーターが合図を出していることは別です。"},
             "\n");
    // Zero and negative counts are told apart before the ok case.
    if (count == 0) return {"warn", "MT4 が開いていません", detail};
    if (count < 0) return {"warn", "MT4 を確認できません", detail};
    return {"ok", format("%d台 監視中", count), detail};
}

Check check_signal(const fs::path& spool, const RunFacts& run) {
    auto newest = newest_file(spool);
    std::optional<double> latest = newest.time;
    // The latest time is the newer of the newest signal file on disk and the last signal the run
    // took up.
    if (run.last_seen && (!latest || *run.last_seen > *latest)) latest = run.last_seen;
    std::string detail =
        join({format("見張り … %s", run.running ? "しています" : "していません（開始前）"),
              format("最後に受け取った合図 … %s（これまで %d件）", ago(latest), newest.count),
              "※ シグナルは数時間おきのこともあります。「受信なし」でも故障とは限りません。"},
             "\n");
    // Said whether or not a run is going: a run started now would not trade either.
    if (run.journal_error)
        return {"ng", "注文の控えに書けません（新しい注文を止めます）",
                format("注文の控え … 書けません（%s）\n", *run.journal_error) + detail};
    // Rows wait in the journal and go in once the file can be written: orders go on.
    const std::string waiting =
        run.records_waiting
            ? format(
                  "記録ファイル … 書けません（%s）。Excel などで開いていれば閉じてください。"
                  "行は注文の控えに残してあり、書けるようになりしだい順に書き込みます。\n",
                  *run.records_waiting)
            : std::string();
    // Without a run, a record-file problem is still raised as warn; otherwise nothing was checked,
    // so the state is unknown.
    if (!run.running) {
        if (run.records_waiting)
            return {"warn", "記録ファイルに書けません（注文は続けます）", waiting + detail};
        return {"unknown", "開始していません", detail};
    }
    // With a run going, checks go from an unreadable spool (ng), to the feed not ready, to the
    // record file waiting. The waiting text is put before the detail in each when it applies.
    if (run.spool_error)
        return {
            "ng", "合図フォルダを読めません",
            format("合図フォルダ … 読めません（%s）: %s\n", *run.spool_error, path_text(spool)) +
                waiting + detail};
    // The watcher holds every signal until the contract feed is in: they wait, and those
    // that grow too old meanwhile are skipped.
    if (!run.feed_ready)
        return {"warn", "配信待ち（合図を待たせています）",
                "発注 … 契約の配信が届くまで合図を取り込まずに待たせています。届いたときに"
                "許容の秒数を過ぎていた合図は見送ります。\n" +
                    waiting + detail};
    if (run.records_waiting)
        return {"warn", "記録ファイルに書けません（注文は続けます）", waiting + detail};
    // The ok line carries the short relative age of the latest signal.
    return {"ok", format("見張り中（%s）", ago(latest, true)), detail};
}

Check check_broker(const RunFacts& run) {
    // Rows without a link are the copy kept from the link before, not a feed.
    const bool kept_copy = run.running && !run.feed_ready && run.rows > 0;
    // With a run going but the feed not ready, any rows held are described as the kept copy beside
    // the last feed time, instead of as a live count.
    std::string detail =
        join({format("残高の取得 … %s", run.balance_ok
                                            ? format("できています（%s）", ago(run.balance_time))
                                            : "できていません"),
              kept_copy ? format("契約の配信 … 切れています（最後に届いたのは %s。%d件は切れる前の"
                                 "控えです）",
                                 ago(run.feed_time), run.rows)
                        : format("契約の配信 … %s（%d件）", ago(run.feed_time), run.rows),
              "※ 残高は注文と同じ通信、契約の配信は別の通信です。片方だけ切れることがあります。"},
             "\n");
    // Order: not running, no balance, no rows, feed down, then ok. E.g. rows 498 with feed_ready
    // false gives the reconnecting warning.
    if (!run.running) return {"unknown", "開始していません", detail};
    if (!run.balance_ok) return {"ng", "つながっていません", detail};
    if (run.rows <= 0) return {"warn", "配信が届きません", detail};
    if (!run.feed_ready) return {"warn", "配信が切れています（つなぎ直し中）", detail};
    return {"ok", format("正常（%d件）", run.rows), detail};
}

std::optional<std::string> record_problem(const fs::path& records) {
    std::error_code ec;
    // A path that exists but is a directory or another non-regular file is reported without
    // probing. An error from exists reads as not existing.
    if (fs::exists(records, ec) && !fs::is_regular_file(records, ec))
        return "普通のファイルではありません";
    // A byte written and taken back, beside it: a full disk or a read-only folder refuses.
    fs::path probe = records;
    probe += ".probe";
    std::FILE* f = open_file(probe, "wb");
    // A probe that cannot be opened, as in a read-only folder, reports the open's errno.
    if (!f) return std::string(std::strerror(errno));
    bool ok = std::fputc('x', f) != EOF;
    ok = std::fflush(f) == 0 && ok;
    // errno is taken before fclose, so the close cannot replace the write's error code. If it is
    // zero, the errno after fclose is used.
    const int err = errno;
    ok = std::fclose(f) == 0 && ok;
    // The probe is removed whether or not the write worked; a removal error is ignored.
    fs::remove(probe, ec);
    if (!ok) return std::string(std::strerror(err ? err : errno));
    // An existing record file is also opened for append, which changes no bytes, to catch a file
    // held by another program. A missing file is not created here.
    if (fs::exists(records, ec)) {
        if (std::FILE* r = open_file(records, "ab"))
            std::fclose(r);
        else
            return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

std::vector<Row> summary(const fs::path& spool, const RunFacts& run) {
    // Moves the Check's fields into a Row under the given lamp name.
    auto row = [](std::string name, Check c) {
        return Row{std::move(name), std::move(c.state), std::move(c.line), std::move(c.detail)};
    };
    return {row("theoption", check_broker(run)), row("シグナル受信", check_signal(spool, run)),
            row("MT4", check_mt4(spool))};
}

}  // namespace belnox::local::health
