#pragma once
// CSV as the record file writes it: UTF-8 with a byte-order mark, CR LF line ends, a field
// quoted only when it holds a comma, a quote, CR or LF (quotes doubled inside).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

using CsvRow = std::vector<std::string>;

std::string csv_field(std::string_view field);

// A cell that a spreadsheet would run as a formula (it starts with =, +, - or @ and is not
// a plain number) gets a leading apostrophe, the standard safe form; a cell that already
// starts with apostrophes before such a character gets one more, so that plain_cell gives
// back exactly what was written.
std::string safe_cell(std::string_view cell);
std::string plain_cell(std::string_view cell);
std::string csv_line(const CsvRow& row);  // fields joined with commas, ending in CR LF

// Reads a whole CSV text (BOM optional; LF, CR LF or CR line ends; quoted fields may
// span lines). Never throws; a trailing empty line gives no row.
std::vector<CsvRow> parse_csv(std::string_view text);
// The same, one row at a time and without copying: `take` sees each row's fields as views,
// valid during the call only, into `text` or, for a field that had to be unquoted, into the
// reader's own storage. A record file of 200,000 rows is read without holding it as rows.
using CsvFields = std::vector<std::string_view>;
void for_each_csv_row(std::string_view text, const std::function<void(const CsvFields&)>& take);
// The same over a file, read a piece at a time (a file of tens of megabytes is never held
// whole), with bytes that are not UTF-8 replaced by U+FFFD. False when it cannot be opened
// or a read fails part-way (the rows read until then were taken).
bool for_each_csv_file_row(const std::filesystem::path& file,
                           const std::function<void(const CsvFields&)>& take);

}  // namespace belnox
