#pragma once
// Files of the two command-line recorders, in the program folder, UTF-8 CSV with a
// byte-order mark, named by the local date the recording started:
//   barscan_YYYYMMDD.csv     strike distance d per contract over time (barrier recorder)
//   sellcurve_YYYYMMDD.csv   one row per trades frame (trade recorder)
//   trades_raw_YYYYMMDD.jsonl  every trades frame as one JSON line

#include "broker/strikes.hpp"
#include "broker/trades.hpp"
#include "common/csv.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace belnox::broker {

std::filesystem::path barscan_path(double now);
std::filesystem::path sellcurve_path(double now);
std::filesystem::path trades_raw_path(double now);

const CsvRow& barscan_header();
const CsvRow& sellcurve_header();

// A number as its shortest text that reads back the same, whole numbers without a point
// ("1000", "0.69896"); empty when absent.
std::string num_text(std::optional<double> v);

// One sell-curve row for a reading taken at `now`.
CsvRow sellcurve_row(const TradeReading& t, double now);

// An append-only CSV file: the byte-order mark and header are written only when the file
// is new (or empty). Each row is flushed at once, so a recorder that is stopped loses
// nothing.
class CsvAppender {
public:
    CsvAppender(const std::filesystem::path& path, const CsvRow& header);
    ~CsvAppender();
    CsvAppender(const CsvAppender&) = delete;
    CsvAppender& operator=(const CsvAppender&) = delete;
    bool ok() const { return file_ != nullptr; }
    bool add(const CsvRow& row);
    bool add_line(const std::string& text);  // raw text plus "\n" (JSONL)

private:
    bool add_line_raw(const std::string& bytes);
    std::FILE* file_ = nullptr;
};

// The barrier recorder's rows: readings without pips are skipped, and so is one whose
// (rate, strike), rounded to 5 decimals, equals the last row written for that contract.
class BarScan {
public:
    explicit BarScan(const std::filesystem::path& path);
    bool ok() const { return out_.ok(); }
    // True when a row was written.
    bool add(const CData& d, double now);
    int rows() const { return rows_; }

private:
    CsvAppender out_;
    std::map<std::string, std::pair<double, double>> last_;
    int rows_ = 0;
};

}  // namespace belnox::broker
