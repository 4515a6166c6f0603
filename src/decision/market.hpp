#pragma once
// Market table: which assets the broker offers per product and duration, which durations
// end at a fixed clock time, and the Japan-time hours without contracts. Measured from one
// day of the broker's contract data, so it only shapes choices and defaults; decisions
// trade only what the live contract rows hold.
//
//   market::assets("HIGHLOW", "15S")  → {"AUDJPY", "AUDUSD", …}   (11 assets)
//   market::default_hours_spec()      → "00:00-04:59,08:00-23:59"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decision/settings.hpp"

namespace belnox::decision::market {

// product → duration → sorted asset list
using Table = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

inline constexpr std::array<std::string_view, 9> DUR_ORDER = {"15S", "30S", "1M",  "3M", "5M",
                                                              "15M", "1H",  "22H", "23H"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> EXP_KIND = {{
    {"15S", "FD"},
    {"30S", "FD"},
    {"1M", "FD"},
    {"3M", "FD"},
    {"5M", "FD"},
    {"15M", "FE"},
    {"1H", "FE"},
    {"22H", "FE"},
    {"23H", "FE"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> KIND_NAME = {{
    {"FD", "判定時間（購入からの長さ）"},
    {"FE", "判定時刻（決まった時刻）"},
}};
inline constexpr std::array<int, 3> CLOSED_HOURS = {5, 6, 7};
extern const std::string_view CLOSED_WHY;

inline constexpr std::string_view FILE_NAME = "belnox_market.json";

const Table& BUILTIN();

// The built-in table with the override file merged in (keys upper-cased, lists sorted).
// The override can only add offerings; a file that does not read is ignored.
Table merged(const std::filesystem::path& override_file);

// The effective table for the program folder, computed once and kept until rebuild().
// The snapshot stays valid while rebuild() replaces it, so readers on other threads
// (the simulator, the settings pane) never see a half-built table.
std::shared_ptr<const Table> table();

std::vector<std::string> products();                           // sorted
std::vector<std::string> durations(std::string_view product);  // DUR_ORDER first
std::vector<std::string> assets(std::string_view product, std::string_view duration = {});

std::string exp_kind(std::string_view duration);  // "FD", "FE" or empty
bool is_fixed_time(std::string_view duration);

std::vector<int> default_hours();  // 0…23 without CLOSED_HOURS
std::string default_hours_spec();  // "00:00-04:59,08:00-23:59"

// A new family record with the closed hours already left out of `hours`.
Record fresh_signal(const std::string& name,
                    const std::function<Record(const std::string&)>& new_signal);
inline Record fresh_signal(const std::string& name) {
    return fresh_signal(name, [](const std::string& n) { return decision::new_signal(n); });
}

struct Rebuilt {
    bool ok = false;     // the override file was written
    long long rows = 0;  // data rows read
    int products = 0;
    std::filesystem::path file;
    std::vector<std::string> lines;  // report, in order
};
// Recomputes the override file from the recorder files (barscan_*.csv, payscan_*.csv) in
// `folder` (empty = the program folder) and drops the cached table.
Rebuilt rebuild(const std::filesystem::path& folder = {});

// The command-line listing of the effective table and the closed hours.
std::string listing();

}  // namespace belnox::decision::market
