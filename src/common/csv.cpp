#include "common/csv.hpp"

#include "common/text.hpp"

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
    if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    bool quoted = false, row_open = false;
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row.clear();
        row_open = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        row_open = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
        } else {
            field += c;
        }
    }
    if (row_open || quoted || !field.empty()) end_row();
    return rows;
}

}  // namespace belnox
