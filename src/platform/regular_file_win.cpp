#include "platform/regular_file.hpp"

#include <windows.h>

namespace belnox::platform {

RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularRead out;
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is opened itself, never
    // what it points at; FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be refused below.
    HANDLE h = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        out.error = "開けません（" + std::to_string(GetLastError()) + "）";
        return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        out.kind = RegularRead::Kind::not_regular;
        return out;
    }
    char buf[4096];
    while (out.bytes.size() < max_bytes) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            out.error = "読めません（" + std::to_string(GetLastError()) + "）";
            CloseHandle(h);
            return out;
        }
        if (got == 0) break;
        out.bytes.append(buf, got);
    }
    if (out.bytes.size() > max_bytes) out.bytes.resize(max_bytes);
    CloseHandle(h);
    out.kind = RegularRead::Kind::ok;
    return out;
}

}  // namespace belnox::platform
