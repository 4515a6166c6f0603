#pragma once
// Local JSON stores: UTF-8, one-space indent, non-ASCII written as itself, written to
// name.part and renamed over the target in one step. Readers never throw.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace belnox {

using ordered_json = nlohmann::ordered_json;

std::string json_text(const ordered_json& doc);  // one-space indent, UTF-8 kept

[[nodiscard]] bool write_json_atomic(const std::filesystem::path& path, const ordered_json& doc);

// Parsed JSON; absent when the file is missing, unreadable or not JSON.
std::optional<ordered_json> read_json(const std::filesystem::path& path);

}  // namespace belnox
