#pragma once
// Reading a file only when it is a plain file. Anything else with a file's name (a FIFO,
// a device, a folder, a symbolic link or junction) is never read: a FIFO would hold its
// reader for good, and a link may point at any file of the machine.

#include <cstddef>
#include <filesystem>
#include <string>

namespace belnox::platform {

struct RegularRead {
    enum class Kind { ok, not_regular, failed };
    Kind kind = Kind::failed;
    std::string bytes;  // ok: at most max_bytes of the file
    std::string error;  // failed: why
};

// Linux: open with O_NOFOLLOW | O_NONBLOCK, then fstat. Windows: CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT, then the handle's attributes and type.
RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes);

// What the entry is when it is not a plain file, in the user's words ("FIFO", "フォルダ",
// "リンク", …); empty for a plain file or one that is gone. Never follows a link.
std::string odd_kind(const std::filesystem::path& path);

}  // namespace belnox::platform
