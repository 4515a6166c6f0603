#pragma once
// The connection check: item by item, what could actually be verified — the API key, the
// broker's REST API, the gateway, the spool folder, MT4 and notifications. It never places
// or sells an order, never changes account settings and never creates a signal file: a file
// named like a signal would be traded by the bridge, so its write test uses a name the
// bridge can never pick up, and only write_probe creates files, refusing any such name.
//
//   auto rows = check::run_all(key, "practice", mt4::common_files_dir(), settings);
//   check::worst(rows);   // "ok", "warn", "skip" or "ng"

#include "common/time.hpp"
#include "decision/settings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::local::check {

// States: "ok" verified, "warn" working but not all verified, "ng" verified and failing,
// "skip" could not be tried for lack of input (never counted as normal).
struct Row {
    std::string name;
    std::string state;
    std::string line;    // one-line summary
    std::string detail;  // lines joined by "\n"
};

// ng over warn over skip over ok.
std::string worst(const std::vector<Row>& rows);

// The bridge's pick-up rule applied to the base name of a path written with either separator.
bool is_picked_by_bridge(std::string_view path);

// "_belnox_conntest_" + local HHMMSS and microseconds + "_" + a process-wide sequence number
// (from 1) + ".tmp". The number keeps names made within one clock tick apart.
std::string test_file_name(double now = now_epoch());

struct Probe {
    bool ok = false;
    bool existed = false;  // the file was there after writing
    bool refused = false;  // the name is one the bridge would pick up; nothing was written
    std::string error;     // why it failed
};
// Writes the test text to folder/name, notes whether it exists, and deletes it again. Refuses,
// before anything is written, a name the bridge would pick up.
[[nodiscard]] Probe write_probe(const std::filesystem::path& folder, const std::string& name);

Row check_key(const std::string& key);
Row check_api(const std::string& key, const std::string& env);
Row check_stream(const std::string& key, const std::string& env, double seconds = 12);
Row check_spool(const std::filesystem::path& folder);
Row check_mt4(const std::filesystem::path& folder);
// settings: the family record whose notification settings are used; absent = defaults.
Row check_notify(const std::optional<decision::Record>& settings, bool send = false);

// key, REST API, gateway (when stream), spool folder, MT4, notification.
std::vector<Row> run_all(const std::string& key, const std::string& env,
                         const std::filesystem::path& folder,
                         const std::optional<decision::Record>& settings, bool send = false,
                         bool stream = true);

}  // namespace belnox::local::check
