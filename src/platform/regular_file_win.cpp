/*
 * Opens the name itself without following reparse points, then uses the same handle's type and
 * attributes to refuse anything that is not a plain disk file before reading from it.
 * file_identity makes the same checks with access to attributes only. Error texts carry the
 * numeric GetLastError code.
 */
#include "platform/regular_file.hpp"

#include <windows.h>

namespace belnox::platform {
namespace {

// Builds the 64-bit size and file index from their high and low halves; the volume serial number
// and the index together form the file id.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity id;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // 100 ns units since 1601: kept as they are, only compared.
    id.mtime_ns = static_cast<std::int64_t>(
        ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime) *
        100);
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.has_id = true;
    return id;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    // Attributes only, every sharing allowed: never in the way of the file's writer.
    HANDLE h = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // A handle that is not a disk file, such as a pipe, is refused; the && then skips the
    // information call.
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0;
    // The handle is closed before the checks, so every later return has already released it.
    CloseHandle(h);
    // The reparse-point attribute marks a symbolic link or junction opened as itself; a folder
    // opens only because of backup semantics and is refused here.
    if (!ok || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    return identity_of(info);
}

RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularRead out;
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is opened itself, never
    // what it points at; FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be refused below.
    HANDLE h = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Any open failure, including a name that does not exist, leaves kind as failed and
        // carries the error code.
        out.error = "開けません（" + std::to_string(GetLastError()) + "）";
        return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks run on the open handle, so what is read next is the very file that was checked.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        out.kind = RegularRead::Kind::not_regular;
        return out;
    }
    out.identity = identity_of(info);
    char buf[4096];
    // The same cut as on Linux: reading stops once max_bytes is reached or passed, and the excess
    // is trimmed below.
    while (out.bytes.size() < max_bytes) {
        DWORD got = 0;
        // kind stays failed even though bytes keeps whatever was read before the error.
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            out.error = "読めません（" + std::to_string(GetLastError()) + "）";
            CloseHandle(h);
            return out;
        }
        // For this synchronous handle, a successful read of zero bytes is end of file.
        if (got == 0) break;
        out.bytes.append(buf, got);
    }
    if (out.bytes.size() > max_bytes) out.bytes.resize(max_bytes);
    CloseHandle(h);
    out.kind = RegularRead::Kind::ok;
    return out;
}

}  // namespace belnox::platform
