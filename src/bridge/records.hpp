#pragma once
// records2.csv: one row per outcome of the bridge, appended whole from any thread or
// process. The history view's removal of a family takes the same lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Appends one row (header and BOM first when the file is new). A failure is logged as
// "記録ファイルへの書き込みに失敗しました: %s" and otherwise ignored; answers whether it was
// written.
bool rec(const std::string& env, const RecordRow& row,
         const std::filesystem::path& file = records_path(), std::optional<double> now = {});

}  // namespace belnox::bridge
