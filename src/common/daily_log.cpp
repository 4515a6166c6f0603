/*
 * Keeps one append-only log file per local day in a folder, by default the program's log
 * directory. write stamps each line with the local time and appends it to the file for that line's
 * date; days lists the dates that have files, and read returns one day's text. sweep deletes the
 * files older than a given number of days. Every function catches its own failures and returns an
 * empty or absent result instead of throwing.
 */
#include "common/daily_log.hpp"

#include "common/folders.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <system_error>

namespace belnox::daily_log {
namespace fs = std::filesystem;
namespace {

fs::path folder_or_default(const fs::path& folder) {
    return folder.empty() ? folders::log_dir() : folder;
}

// belnox_YYYY-MM-DD.log → YYYY-MM-DD; anything else → empty.
std::string date_of(const std::string& name) {
    // Only exact names match; a file such as belnox_x.log or one with an added suffix is ignored
    // by days and by sweep.
    static const std::regex pattern(R"(belnox_(\d{4}-\d{2}-\d{2})\.log)");
    std::smatch m;
    return std::regex_match(name, m, pattern) ? m[1].str() : std::string();
}

}  // namespace

fs::path path_for(const std::string& day, const fs::path& folder) {
    std::string d = day.empty() ? local_date_iso(now_epoch()) : day;
    return folder_or_default(folder) / ("belnox_" + d + ".log");
}

std::optional<fs::path> write(const std::string& line, std::optional<double> now,
                              const fs::path& folder) {
    try {
        double t = now.value_or(now_epoch());
        fs::path dir = folder_or_default(folder);
        // The file is chosen from the time of the line, not from today, so a line written with an
        // explicit earlier time goes to that day's file.
        fs::path file = path_for(local_date_iso(t), dir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::nullopt;
        if (fs::exists(file, ec)) {
            auto size = fs::file_size(file, ec);
            if (ec) return std::nullopt;
            // Over the size limit, the line is dropped, but the path is still returned as if the
            // write had worked, so callers do not see an error for a full day.
            if (size > static_cast<std::uintmax_t>(MAX_BYTES)) return file;  // full for today
        }
        std::string text = local_hms(t) + " " + line + "\n";
        std::FILE* f = open_file(file, "ab");
        if (!f) return std::nullopt;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose runs even when fwrite came up short, so the handle is always closed; either
        // failure makes the result absent.
        ok = std::fclose(f) == 0 && ok;
        return ok ? std::optional<fs::path>(file) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> days(const fs::path& folder) {
    std::vector<std::string> out;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder_or_default(folder), ec), end; !ec && it != end;
             it.increment(ec)) {
            auto d = date_of(it->path().filename().string());
            if (!d.empty()) out.push_back(d);
        }
    } catch (...) {
        return {};
    }
    // ISO dates sort as text in date order, so the reverse sort puts the newest day first.
    std::sort(out.rbegin(), out.rend());
    return out;
}

std::string read(const std::string& day, const fs::path& folder) {
    try {
        return read_file(path_for(day, folder)).value_or(std::string());
    } catch (...) {
        return {};
    }
}

std::vector<std::string> sweep(int keep, const fs::path& folder, const std::string& today) {
    std::vector<std::string> deleted;
    try {
        std::string now = today.empty() ? local_date_iso(now_epoch()) : today;
        // keep 30 puts the cut 29 days before today, so today and the 29 days before it stay and
        // anything older is removed.
        std::string cut = add_days(now, -(keep - 1));
        if (cut.empty()) return {};
        for (const auto& d : days(folder)) {
            if (d >= cut) continue;
            std::error_code ec;
            // A day is reported only if its file was actually removed; failures are skipped
            // silently and the sweep continues.
            if (fs::remove(path_for(d, folder), ec) && !ec) deleted.push_back(d);
        }
    } catch (...) {
        return {};
    }
    // days gives newest first; the deleted list is re-sorted oldest first.
    std::sort(deleted.begin(), deleted.end());
    return deleted;
}

}  // namespace belnox::daily_log
