#pragma once
// records2.csv: one row per outcome of the bridge, appended whole from any thread or
// process. The history view's removal of a family takes the same lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::bridge {

struct RecordRow {
    std::string alert;     // the alert text, or "family:contract" for a trade's later life
    std::string contract;  // empty when none was chosen
    std::string result;    // skip, paper, filled, error, settled, …
    std::string note;
    std::optional<double> delay;  // seconds, written with 2 decimals
    std::string payout;           // as received ("1.9", "2.0"); empty when unknown
    std::string amount;           // "1000" for orders, "1000.0" as the trades stream gives it
};

std::filesystem::path records_path();  // records2.csv in the program folder

// The family name of an alert text: before the first colon, trimmed; empty without one.
std::string family_of(std::string_view alert);
// 100 / payout with one decimal ("52.6" for 1.9); empty when the payout is not a positive number.
std::string break_even(std::string_view payout);

// The row as the file holds it, stamped with the local time `now`: CSV, CR LF, and cells a
// spreadsheet would run as a formula written the safe way (common/csv.hpp safe_cell).
std::string record_line(const std::string& env, const RecordRow& row, double now);

// Appends whole lines under the record file's lock, the header (after the byte-order mark)
// first when the file is new or empty. When they cannot all be written, nothing of them
// stays; answers the failure's text, or nothing.
std::optional<std::string> append_records(const std::filesystem::path& file,
                                          const std::vector<std::string>& lines);

// A copy of the record file to open in a spreadsheet, which holds what it opens against
// writes (Excel does): the live file stays free for the rows of a run. A new copy on every
// call, named by the local time, in `folder` (default: BELNOX in the system's temporary
// folder). Answers the copy, or absent when it could not be made.
std::optional<std::filesystem::path> copy_for_reading(const std::filesystem::path& file,
                                                      std::filesystem::path folder = {});

// A row that a crash cut off at the end of the file is removed (its writer keeps it in the
// order journal and writes it again); answers whether anything was cut.
bool cut_partial_row(const std::filesystem::path& file);

// Appends one row (header and BOM first when the file is new). A failure is logged as
// "記録ファイルへの書き込みに失敗しました: %s" and otherwise ignored; answers whether it was
// written. The bridge itself writes its rows through the order journal (bridge/journal.hpp).
bool rec(const std::string& env, const RecordRow& row,
         const std::filesystem::path& file = records_path(), std::optional<double> now = {});

}  // namespace belnox::bridge
