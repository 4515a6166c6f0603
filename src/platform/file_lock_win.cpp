#include "platform/file_lock.hpp"

#include <windows.h>

namespace belnox::platform {

FileLock::FileLock(const std::filesystem::path& lock_file) {
    HANDLE h = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    handle_ = h;
    OVERLAPPED ov{};
    locked_ = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != 0;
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
