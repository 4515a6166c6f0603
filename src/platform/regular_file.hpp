#pragma once
// Reading a file only when it is a plain file. Anything else with a file's name (a FIFO,
// a device, a folder, a symbolic link or junction) is never read: a FIFO would hold its
// reader for good, and a link may point at any file of the machine.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace belnox::platform {

// What tells one file from another under the same name: its size, its modification time
// and, where the file system gives one, its file id (device and inode; volume serial number
// and file index).
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t volume = 0, index = 0;
    bool has_id = false;
    bool operator==(const FileIdentity&) const = default;
    // One file: the same id where both have one (a file written on in place stays itself),
    // else the same size and time.
    bool same_file(const FileIdentity& other) const {
        if (has_id && other.has_id) return volume == other.volume && index == other.index;
        return size == other.size && mtime_ns == other.mtime_ns;
    }
};

struct RegularRead {
    enum class Kind { ok, not_regular, failed };
    Kind kind = Kind::failed;
    std::string bytes;      // ok: at most max_bytes of the file
    std::string error;      // failed: why
    FileIdentity identity;  // ok: of the file that was read, taken from the same open
};

// Linux: open with O_NOFOLLOW | O_NONBLOCK, then fstat. Windows: CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT, then the handle's attributes and type.
RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes);

// The identity of a plain file (a link is not followed); absent when the entry is gone, is
// not a plain file, or cannot be asked.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// What the entry is when it is not a plain file, in the user's words ("FIFO", "フォルダ",
// "リンク", …); empty for a plain file or one that is gone. Never follows a link.
std::string odd_kind(const std::filesystem::path& path);

}  // namespace belnox::platform
