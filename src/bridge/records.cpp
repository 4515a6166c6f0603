/*
 * Turns bridge outcomes into CSV rows and keeps them in the record file, taking the lock from
 * `platform::lock_path_for` for every write, copy and trim so that each of these sees only whole
 * rows. `record_line` builds and escapes one row, `append_records` adds rows (header and
 * byte-order mark first on a new or empty file), and `rec` does both and logs a failure.
 * `copy_for_reading` makes a timestamped copy for a spreadsheet, and `cut_partial_row` drops a
 * trailing row with no line break.
 */
#include "bridge/records.hpp"

#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "local/history.hpp"
#include "platform/file_lock.hpp"

#include <system_error>

namespace belnox::bridge {
namespace fs = std::filesystem;

fs::path records_path() { return local::history::records_file(); }

std::string family_of(std::string_view alert) {
    auto colon = alert.find(':');
    // "Buy: EURUSD" gives "Buy"; text without a colon gives an empty family.
    return colon == std::string_view::npos ? std::string() : trim(alert.substr(0, colon));
}

std::string break_even(std::string_view payout) {
    auto v = parse_number(payout);
    if (!v || *v <= 0) return {};
    // A payout of 1.9 gives 100 / 1.9 = 52.63…, written "52.6"; zero, negative or unreadable
    // payouts give an empty cell.
    return format("%.1f", 100.0 / *v);
}

std::string record_line(const std::string& env, const RecordRow& row, double now) {
    CsvRow fields{local_date_iso(now) + "T" + local_hms(now),
                  env,
                  family_of(row.alert),
                  row.alert,
                  row.contract,
                  row.result,
                  row.delay ? format("%.2f", *row.delay) : std::string(),
                  row.payout,
                  break_even(row.payout),
                  row.amount,
                  row.note};
    // The file is meant to be opened in a spreadsheet; alert texts come from outside.
    for (auto& f : fields) f = safe_cell(f);
    return csv_line(fields);
}

std::optional<std::string> append_records(const fs::path& file,
                                          const std::vector<std::string>& lines) {
    platform::FileLock lock(platform::lock_path_for(file));
    std::error_code ec;
    // A missing file, or a regular file of size 0 whose size was read without error, gets the
    // header; a size that cannot be read counts as not empty.
    const bool empty = !fs::exists(file, ec) ||
                       (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0 && !ec);
    std::string bytes;
    if (empty)
        bytes = std::string(UTF8_BOM) +
                csv_line({"時刻", "環境", "シグナル", "アラート", "契約", "結果", "遅れ秒",
                          "払い出し", "分岐点%", "金額", "備考"});
    for (const auto& l : lines) bytes += l;
    // One write of whole rows into a file opened for appending: rows never interleave, and a
    // write that fails leaves nothing half-written.
    return append_whole(file, bytes, "\r\n");
}

std::optional<fs::path> copy_for_reading(const fs::path& file, fs::path folder) {
    std::error_code ec;
    if (folder.empty()) folder = fs::temp_directory_path(ec) / "BELNOX";
    if (ec) return std::nullopt;
    fs::create_directories(folder, ec);
    std::optional<std::string> bytes;
    {
        // Whole rows: none that a run is appending just now.
        platform::FileLock lock(platform::lock_path_for(file));
        bytes = read_file(file);
    }
    if (!bytes) return std::nullopt;
    const double now = now_epoch();
    std::string stamp = local_date_iso(now) + "_" + local_hms(now);
    // "YYYY-MM-DD_hh:mm:ss" becomes "YYYYMMDD_hhmmss".
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    const std::string stem = path_text(file.stem()) + "_" + stamp;
    fs::path copy = folder / text_path(stem + path_text(file.extension()));
    // An earlier copy of the same second may still be open in the spreadsheet.
    for (int n = 2; fs::exists(copy, ec); ++n)
        copy = folder / text_path(format("%s_%d%s", stem, n, path_text(file.extension())));
    if (!write_file_atomic(copy, *bytes)) return std::nullopt;
    return copy;
}

bool cut_partial_row(const fs::path& file) {
    platform::FileLock lock(platform::lock_path_for(file));
    auto bytes = read_file(file);
    // Nothing is cut when the file cannot be read, is empty, or already ends in a line break.
    if (!bytes || bytes->empty() || bytes->back() == '\n') return false;
    // The end of the last whole row: a line break outside quotes.
    std::size_t keep = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        char c = (*bytes)[i];
        // A doubled quote inside a cell flips the state twice, so it is left unchanged; with no
        // whole row at all, `keep` stays 0 and the file is emptied.
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            keep = i + 1;
    }
    std::error_code ec;
    fs::resize_file(file, keep, ec);
    return !ec;
}

bool rec(const std::string& env, const RecordRow& row, const fs::path& file,
         std::optional<double> now) {
    // Without `now`, the row is stamped with the current time.
    auto failed = append_records(file, {record_line(env, row, now.value_or(now_epoch()))});
    if (failed) {
        log(format("記録ファイルへの書き込みに失敗しました: %s", *failed));
        return false;
    }
    return true;
}

}  // namespace belnox::bridge
