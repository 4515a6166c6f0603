/*
 * Opens or creates the lock file with read and write sharing so every holder can open it, then
 * takes an exclusive lock on its first byte; the destructor unlocks that byte and closes the
 * handle.
 */
#include "platform/file_lock.hpp"

#include <windows.h>

namespace belnox::platform {

FileLock::FileLock(const std::filesystem::path& lock_file, bool wait) {
    HANDLE h = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // handle_ stays null and locked_ false, so the destructor does nothing.
    if (h == INVALID_HANDLE_VALUE) return;
    handle_ = h;
    OVERLAPPED ov{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    locked_ = LockFileEx(h, flags, 0, 1, 0, &ov) != 0;
}

FileLock::~FileLock() {
    if (!handle_) return;
    if (locked_) {
        OVERLAPPED ov{};
        UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
    }
    CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace belnox::platform
