#pragma once
// Giving a finished file its final name without ever replacing another file: readers that
// watch a folder (the bridge's spool watcher) see the file only once it is complete, and a
// name that is already taken stays untouched.

#include <filesystem>

namespace belnox::platform {

enum class MoveNew {
    moved,   // `to` now holds the file; `from` is gone
    exists,  // `to` was already taken; nothing changed
    failed,  // any other failure; nothing changed
};

// Both paths in the same folder. Linux: renameat2(RENAME_NOREPLACE), or link + unlink on
// file systems without it. Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
MoveNew move_new(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace belnox::platform
