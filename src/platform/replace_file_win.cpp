#include "platform/replace_file.hpp"

#include <windows.h>

namespace belnox::platform {

Replaced replace_file(const std::filesystem::path& part, const std::filesystem::path& dest) {
    if (MoveFileExW(part.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING))
        return Replaced::replaced;
    // A running image (or a loaded DLL) cannot be replaced or deleted, but it can be renamed.
    std::filesystem::path aside = aside_name(dest);
    if (GetFileAttributesW(dest.c_str()) != INVALID_FILE_ATTRIBUTES &&
        MoveFileExW(dest.c_str(), aside.c_str(), 0)) {
        if (MoveFileExW(part.c_str(), dest.c_str(), 0)) return Replaced::set_aside;
        MoveFileExW(aside.c_str(), dest.c_str(), 0);  // put the old one back
    }
    DeleteFileW(part.c_str());
    return Replaced::failed;
}

}  // namespace belnox::platform
