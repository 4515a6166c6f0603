#pragma once
// Local JSON stores: UTF-8, one-space indent, non-ASCII written as itself, written to
// name.part and renamed over the target in one step. Readers never throw.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace belnox {

using ordered_json = nlohmann::ordered_json;

std::string json_text(const ordered_json& doc);  // one-space indent, UTF-8 kept

// Writes bytes to path.part, flushes, then renames over path. False on any failure
// (the .part file is removed again).
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] bool write_json_atomic(const std::filesystem::path& path, const ordered_json& doc);

// fopen that takes a path (wide on Windows, so Japanese folder names work).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Whole file as bytes; absent when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Modification time in epoch seconds; absent when it cannot be read.
std::optional<double> file_mtime(const std::filesystem::path& path);
// Parsed JSON; absent when the file is missing, unreadable or not JSON.
std::optional<ordered_json> read_json(const std::filesystem::path& path);

}  // namespace belnox
