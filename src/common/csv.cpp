#include "common/csv.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <deque>
#include <fstream>

namespace belnox {

namespace {

bool runs_as_formula(std::string_view cell) {
    auto start = cell.find_first_not_of('\'');
    if (start == std::string_view::npos) return false;
    char c = cell[start];
    if (c != '=' && c != '+' && c != '-' && c != '@') return false;
    // "-1.00" is a number to a spreadsheet, not a formula.
    return start > 0 || !parse_number(cell);
}

}  // namespace

std::string safe_cell(std::string_view cell) {
    return runs_as_formula(cell) ? "'" + std::string(cell) : std::string(cell);
}

std::string plain_cell(std::string_view cell) {
    if (cell.starts_with('\'') && runs_as_formula(cell.substr(1)))
        return std::string(cell.substr(1));
    return std::string(cell);
}

std::string csv_field(std::string_view field) {
    // A cell that starts with a byte-order mark is quoted too: first in a file, a reader
    // would take the mark for the file's own.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos && !field.starts_with(UTF8_BOM))
        return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_line(const CsvRow& row) {
    std::string out;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) out += ',';
        out += csv_field(row[i]);
    }
    out += "\r\n";
    return out;
}

std::vector<CsvRow> parse_csv(std::string_view text) {
    std::vector<CsvRow> rows;
    for_each_csv_row(text, [&](const CsvFields& f) { rows.emplace_back(f.begin(), f.end()); });
    return rows;
}

namespace {

bool ends_field(char c) { return c == ',' || c == '\r' || c == '\n'; }

// A field that is not simply plain or simply quoted ("a""b", ab"c"d): read by the general
// rule from `i`, into `out`. Returns where the field ends (a comma, a line end or the end).
std::size_t unquote_field(std::string_view text, std::size_t i, std::string& out) {
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            if (c == '"')
                quoted = false;
            else
                out += c;
        } else if (c == '"') {
            quoted = true;
        } else if (ends_field(c)) {
            break;
        } else {
            out += c;
        }
        ++i;
    }
    return i;
}

// Whole rows of CSV text, no byte-order mark.
void parse_rows(std::string_view text, const std::function<void(const CsvFields&)>& take) {
    const std::size_t n = text.size();
    CsvFields row;
    std::deque<std::string> unquoted;  // this row's fields that are not slices of the text
    std::size_t i = 0;
    while (i < n) {
        std::size_t end = i;
        while (end < n && text[end] != '"' && !ends_field(text[end])) ++end;
        if (end == n || text[end] != '"') {
            row.push_back(text.substr(i, end - i));
        } else if (const auto close = end == i ? text.find('"', i + 1) : std::string_view::npos;
                   close != std::string_view::npos &&
                   (close + 1 == n || ends_field(text[close + 1]))) {
            row.push_back(text.substr(i + 1, close - i - 1));
            end = close + 1;
        } else {
            std::string& field = unquoted.emplace_back();
            end = unquote_field(text, i, field);
            row.push_back(field);
        }
        i = end + 1;
        if (end < n && text[end] == ',') {
            if (i < n) continue;
            row.emplace_back();  // "a," at the very end: the row ends in an empty field
        } else if (end < n && text[end] == '\r' && i < n && text[i] == '\n') {
            ++i;
        }
        take(row);
        row.clear();
        unquoted.clear();
    }
}

}  // namespace

void for_each_csv_row(std::string_view text, const std::function<void(const CsvFields&)>& take) {
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    parse_rows(text, take);
}

bool for_each_csv_file_row(const std::filesystem::path& file,
                           const std::function<void(const CsvFields&)>& take) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<char> piece(std::size_t{1} << 20);
    std::string rows;         // text read and not parsed yet
    std::size_t scanned = 0;  // how much of it was looked at for the last row end
    bool quoted = false;      // within a quoted field at `scanned`
    bool first = true;
    for (;;) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        rows.append(piece.data(), got);
        if (first && rows.size() >= UTF8_BOM.size()) {
            if (std::string_view(rows).starts_with(UTF8_BOM)) rows.erase(0, UTF8_BOM.size());
            first = false;
        }
        // Whole rows end at a line feed outside quotes (a doubled quote flips twice); they
        // end in ASCII, so no UTF-8 sequence is cut either.
        std::size_t whole = 0;
        for (; scanned < rows.size(); ++scanned) {
            const char c = rows[scanned];
            if (c == '"')
                quoted = !quoted;
            else if (c == '\n' && !quoted)
                whole = scanned + 1;
        }
        if (whole == 0) continue;
        parse_rows(valid_utf8(rows.substr(0, whole)), take);
        rows.erase(0, whole);
        scanned -= whole;
    }
    if (first && std::string_view(rows).starts_with(UTF8_BOM)) rows.erase(0, UTF8_BOM.size());
    if (!rows.empty()) parse_rows(valid_utf8(std::move(rows)), take);
    return !in.bad();
}

}  // namespace belnox
