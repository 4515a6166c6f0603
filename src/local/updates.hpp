#pragma once
// Program version, the update feed, download, verification and installation into the
// program folder. An update replaces exactly the files it carries and can never create,
// replace or delete the user's settings, keys, rules, records or logs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace belnox::local::updates {

inline constexpr std::string_view VERSION = "0.9.0";
inline constexpr std::string_view STAGE = "β";
inline constexpr std::string_view BUILT = "2026-10-25";
inline constexpr double CHECK_EVERY = 86400;

// What an update never creates, replaces or deletes: the user's files and folders.
inline const std::vector<std::string> KEEP{"kavo_api_setting.dat", "kavo_signals.json",
                                           "kavo_altrules.json",   "records2.csv",
                                           "belnox_update.json",   "belnox_journal.jsonl"};
inline const std::vector<std::string> KEEP_DIRS{"logs", "done"};

std::string disp();
// True when a is a newer version than b ("1.10.0" > "1.9.0"; empty is never newer).
bool newer(std::string_view a, std::string_view b);

std::filesystem::path state_path();
std::optional<nlohmann::json> fetch(const std::optional<std::string>& url = {},
                                    double timeout = 8.0);

struct CheckResult {
    bool newer = false;
    std::optional<nlohmann::json> feed;
    std::string why;
};
CheckResult check(bool force, const std::optional<std::string>& url = {},
                  std::optional<double> now = {});
void skip(const std::string& version);
bool skipped(const std::string& version);

std::vector<std::string> protect_list(const std::filesystem::path& root = {});
std::pair<std::optional<std::filesystem::path>, std::string> download(
    const std::string& url, const std::filesystem::path& to, double timeout = 60.0);
std::string sha256_file(
    const std::filesystem::path& path);  // lower-case hex, empty when unreadable
std::pair<bool, std::string> verify(const std::filesystem::path& path, const std::string& want_sha);

struct ApplyResult {
    bool ok = false;
    std::string why;
    std::vector<std::string> written;
};
ApplyResult apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& root = {},
                      bool dry = false);

// Removes the program files that an earlier update had to set aside because they were
// running (Windows); the user's folders are not looked into. Called once at every start.
int sweep_aside(const std::filesystem::path& root = {});

// Why an entry name may not be installed (empty when it may): it would land outside the
// program folder, or it names or lies in something the update must not touch.
std::string entry_refusal(std::string_view name);

}  // namespace belnox::local::updates
