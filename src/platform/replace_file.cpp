/*
 * Helpers for setting a file aside: choosing a free aside name for a file that is replaced while
 * in use, and removing the aside files left behind under a folder tree.
 */
#include "platform/replace_file.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace belnox::platform {
namespace fs = std::filesystem;

fs::path aside_name(const fs::path& dest) {
    std::error_code ec;
    // Tries dest.1, dest.2 and so on until a name is free. E.g. when belnox.exe.1.belnox-old is
    // taken, the answer is belnox.exe.2.belnox-old; the count has no upper bound.
    for (int n = 1;; ++n) {
        fs::path aside = dest;
        aside += "." + std::to_string(n) + ASIDE_SUFFIX;
        if (fs::symlink_status(aside, ec).type() == fs::file_type::not_found) return aside;
    }
}

int sweep_aside(const fs::path& root, const std::vector<std::string>& skip) {
    int removed = 0;
    std::error_code ec;
    const std::string suffix = ASIDE_SUFFIX;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // The walk stops quietly at its first error, and the files removed so far are still counted.
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().u8string();
        std::string text(name.begin(), name.end());
        std::error_code type_ec;
        // A link to a folder is handled like a file: the walk does not enter it, and the link
        // itself is removed only if its name has the suffix.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
            // skip is compared with the folder's bare name, at any depth.
            if (std::find(skip.begin(), skip.end(), text) != skip.end())
                it.disable_recursion_pending();
            continue;
        }
        // The name must be longer than the suffix, so a file named only .belnox-old stays.
        if (text.size() > suffix.size() && text.ends_with(suffix)) {
            std::error_code rm;
            if (fs::remove(it->path(), rm)) ++removed;
        }
    }
    return removed;
}

}  // namespace belnox::platform
