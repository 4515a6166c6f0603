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

// Why a store gave no document. A missing file is a new store; a file that is there but
// cannot be used must never be replaced by a save, since its content may still be rescued.
struct StoreRead {
    bool missing = false;  // no file: load empty or defaults
    std::string why;       // not empty: the file is there and cannot be used (Japanese)
    bool unreadable() const { return !why.empty(); }
};

// read_json that tells a missing file from one that cannot be read: a folder in its
// place, no permission, not JSON. `read` is reset on every call.
std::optional<ordered_json> read_json(const std::filesystem::path& path, StoreRead& read);

// Outcome of a store save: refused or failed with the reason (Japanese), or written.
struct Saved {
    bool ok = false;
    std::string why;
    explicit operator bool() const { return ok; }
};

}  // namespace belnox
