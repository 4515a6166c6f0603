/*
 * On Linux a rename replaces dest at once, even while that program runs, so a failed rename only
 * needs the new file removed.
 */
#include "platform/replace_file.hpp"

#include <system_error>

namespace belnox::platform {

Replaced replace_file(const std::filesystem::path& part, const std::filesystem::path& dest) {
    std::error_code ec;
    std::filesystem::rename(part, dest, ec);
    if (!ec) return Replaced::replaced;
    std::filesystem::remove(part, ec);
    return Replaced::failed;
}

}  // namespace belnox::platform
