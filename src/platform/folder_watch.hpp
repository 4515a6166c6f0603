#pragma once
// Waiting for a change in a folder (a file created, renamed or written).

#include <filesystem>

namespace belnox::platform {

enum class Change { unavailable, changed, timed_out };

// Waits up to timeout_ms for a change in folder. Never throws; any failure to set the
// wait up answers unavailable, and the caller falls back to polling.
Change wait_change(const std::filesystem::path& folder, int timeout_ms);

}  // namespace belnox::platform
