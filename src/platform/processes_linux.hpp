#pragma once
// The /proc reader behind count_processes, over any folder laid out like /proc, so that a
// process that ends while it is read can be stood in for.

#include <filesystem>
#include <string_view>

namespace belnox::platform {

// count_processes with `proc` in place of /proc.
int count_processes_under(const std::filesystem::path& proc, std::string_view image);

}  // namespace belnox::platform
