/*
 * The lock file sits beside the file it guards, for example a.json gets a.json.lock.
 */
#include "platform/file_lock.hpp"

namespace belnox::platform {

std::filesystem::path lock_path_for(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    p += ".lock";
    return p;
}

}  // namespace belnox::platform
