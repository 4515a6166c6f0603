#pragma once
// Plain file helpers every store and reader shares. Nothing here throws.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace belnox {

// fopen that takes a path (wide on Windows, so Japanese folder names work).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Whole file as bytes; absent when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Modification time in epoch seconds; absent when it cannot be read.
std::optional<double> file_mtime(const std::filesystem::path& path);

// Writes bytes to path (created or truncated), flushed and closed. False on any failure.
[[nodiscard]] bool write_whole(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes to path.part, flushes, then renames over path. False on any failure
// (the .part file is removed again).
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Moves a file into folder (created when missing) under its own name, replacing a file of
// that name there; when it cannot be moved, deletes it. True when the file is gone from
// where it was; false when it is still there (on Windows: another program holds it open),
// so the caller can try again later.
bool move_into(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace belnox
