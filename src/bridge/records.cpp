#include "bridge/records.hpp"

#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "local/history.hpp"
#include "platform/file_lock.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace belnox::bridge {
namespace fs = std::filesystem;

fs::path records_path() { return local::history::records_file(); }

std::string family_of(std::string_view alert) {
    auto colon = alert.find(':');
    return colon == std::string_view::npos ? std::string() : trim(alert.substr(0, colon));
}

std::string break_even(std::string_view payout) {
    auto v = parse_number(payout);
    if (!v || *v <= 0) return {};
    return format("%.1f", 100.0 / *v);
}

bool rec(const std::string& env, const RecordRow& row, const fs::path& file,
         std::optional<double> now) {
    double t = now.value_or(now_epoch());
    std::string stamp = local_date_iso(t) + "T" + local_hms(t);
    CsvRow fields{stamp,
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
    std::string error;
    {
        platform::FileLock lock(platform::lock_path_for(file));
        std::error_code ec;
        bool existed = fs::exists(file, ec);
        std::string bytes;
        if (!existed) {
            bytes = std::string(UTF8_BOM) +
                    csv_line({"時刻", "環境", "シグナル", "アラート", "契約", "結果", "遅れ秒",
                              "払い出し", "分岐点%", "金額", "備考"});
        }
        bytes += csv_line(fields);
        // One write of the whole row into a file opened for appending: rows never interleave.
        if (std::FILE* f = open_file(file, "ab")) {
            bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            ok = std::fclose(f) == 0 && ok;
            if (!ok) error = std::strerror(errno);
        } else {
            error = std::strerror(errno);
        }
    }
    if (!error.empty()) {
        log(format("記録ファイルへの書き込みに失敗しました: %s", error));
        return false;
    }
    return true;
}

}  // namespace belnox::bridge
