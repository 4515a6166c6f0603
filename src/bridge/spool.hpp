#pragma once
// The spool folder and its signal files: names, the reading rules, signal time and age,
// the order in which waiting files are taken, and disposal into done/.
//
// A signal file: line 1 the signal time in UTC epoch seconds, line 2 the alert text,
// optionally line 3 "from=…". Only names sig_*.txt are ours.

#include "common/files.hpp"
#include "decision/settings.hpp"
#include "intake/mt4.hpp"
#include "platform/regular_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::bridge {

// Seconds a file with fewer than two lines may stay pending: its writer may not have
// written the alert line yet, and a half-written file must never cost a signal.
inline constexpr double INCOMPLETE_GRACE = 2.0;

// The pick-up rule lives with the spool folder's location, below the bridge, so that tools
// which must never create a signal file use the very same rule.
using intake::mt4::is_signal_name;

struct SignalRead {
    bool ok = false;           // false: could not be read (stays pending)
    bool not_regular = false;  // not a plain file (a FIFO, a folder, a link): never read
    std::string error;
    std::vector<std::string> lines;   // non-blank lines, trimmed
    platform::FileIdentity identity;  // ok: of the file that was read
};
// Read as text (intake::mt4::signal_lines: UTF-8, UTF-16 after its byte order mark, else
// ASCII with every other byte U+FFFD; no control characters). Only a plain file is read.
SignalRead read_signal(const std::filesystem::path& path);
using intake::mt4::signal_lines;

// Line 1 as a whole decimal number; absent otherwise.
std::optional<long long> embedded_time(std::string_view line);
// The file time when it is within 5 s of the embedded time (or there is none); else the
// embedded time when non-zero; else absent.
std::optional<double> signal_time(std::optional<long long> embedded, std::optional<double> mtime);

using belnox::file_mtime;

// Waiting names in the order they are taken: smaller priority first, then older, then name.
std::vector<std::string> order_pending(const std::vector<std::string>& names,
                                       const std::filesystem::path& folder,
                                       const decision::Signals& cfgs);

}  // namespace belnox::bridge
