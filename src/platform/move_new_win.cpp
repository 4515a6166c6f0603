/*
 * Claims the final name on Windows with a move that never replaces an existing file, and maps the
 * system error onto the three outcomes.
 */
#include "platform/move_new.hpp"

#include <windows.h>

namespace belnox::platform {

MoveNew move_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return MoveNew::moved;
    DWORD err = GetLastError();
    return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? MoveNew::exists
                                                                   : MoveNew::failed;
}

}  // namespace belnox::platform
