#pragma once
// One log file per local day, logs/belnox_YYYY-MM-DD.log, old days swept.
// Lines are "HH:MM:SS message\n", UTF-8 without BOM. Nothing here ever throws.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace belnox::daily_log {

inline constexpr int KEEP_DAYS = 30;
inline constexpr long long MAX_BYTES = 8388608;

// Empty day = today; empty folder = log_dir().
std::filesystem::path path_for(const std::string& day = {},
                               const std::filesystem::path& folder = {});
std::optional<std::filesystem::path> write(const std::string& line, std::optional<double> now = {},
                                           const std::filesystem::path& folder = {});
std::vector<std::string> days(const std::filesystem::path& folder = {});
std::string read(const std::string& day, const std::filesystem::path& folder = {});
std::vector<std::string> sweep(int keep = KEEP_DAYS, const std::filesystem::path& folder = {},
                               const std::string& today = {});

}  // namespace belnox::daily_log
