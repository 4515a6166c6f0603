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

// Writes bytes to path.part, flushes, then renames over path. False on any failure
// (the .part file is removed again).
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace belnox
