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

// Writes bytes to path (created or truncated), flushed and closed (with `to_disk`, on the
// disk). False on any failure.
[[nodiscard]] bool write_whole(const std::filesystem::path& path, std::string_view bytes,
                               bool to_disk = false);

// Writes bytes to path.part, flushes, then renames over path. False on any failure
// (the .part file is removed again). With `to_disk` the bytes are on the disk before the
// rename, so that a power cut leaves the old file or the new one, never an empty one.
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                     bool to_disk = false);

// Appends bytes to path (created when missing) as one piece: when they cannot all be written
// (a full disk, a read-only folder) the file is cut back to its former length, so that no
// half of them stays for the next append to be glued onto. A file that does not end in a
// line break gets `line_end` first. The bytes are handed to the system (flush_to_disk puts
// them on the disk). Answers the failure's text, or nothing.
std::optional<std::string> append_whole(const std::filesystem::path& path, std::string_view bytes,
                                        std::string_view line_end = "\n");

// Waits until what has been written to path is on the disk, not only handed to the system.
// False when that cannot be said (the file cannot be opened, the disk failed).
[[nodiscard]] bool flush_to_disk(const std::filesystem::path& path);

// Moves a file into folder (created when missing) under its own name, replacing a file of
// that name there; when it cannot be moved, deletes it. Absent when the file is gone from
// where it was; else why it is still there (on Windows: another program holds it open), so
// the caller can try again later. Never throws.
std::optional<std::string> move_into(const std::filesystem::path& file,
                                     const std::filesystem::path& folder);

}  // namespace belnox
