/*
 * Each call opens the folder, starts one asynchronous change read on it, waits on that read's
 * event, then closes both. No handle is kept between calls, so the wait covers only changes during
 * this call. Any signalled read counts as changed, and the buffer contents are never looked at.
 */
#include "platform/folder_watch.hpp"

#include <windows.h>

namespace belnox::platform {

Change wait_change(const std::filesystem::path& folder, int timeout_ms) {
    HANDLE dir = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return Change::unavailable;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        CloseHandle(dir);
        return Change::unavailable;
    }
    alignas(DWORD) char buffer[4096];
    OVERLAPPED ov{};
    ov.hEvent = event;
    // Stays unavailable when the change read cannot be started.
    Change result = Change::unavailable;
    if (ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE,
                              FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr,
                              &ov, nullptr)) {
        DWORD wait =
            WaitForSingleObject(event, static_cast<DWORD>(timeout_ms < 1 ? 1 : timeout_ms));
        if (wait == WAIT_OBJECT_0) {
            result = Change::changed;
        } else {
            CancelIo(dir);
            // Let the cancelled read finish before its buffer goes out of scope.
            DWORD ignored = 0;
            GetOverlappedResult(dir, &ov, &ignored, TRUE);
            result = Change::timed_out;
        }
    }
    CloseHandle(event);
    CloseHandle(dir);
    return result;
}

}  // namespace belnox::platform
