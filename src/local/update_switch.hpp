#pragma once
// Putting a whole release in place at once. The release's files are first written into a
// stage folder beside the program (belnox_update.stage/new); a switch record
// (belnox_update.switch.json, on the disk before anything moves) then names them, and each
// file of the program folder that one replaces is moved into belnox_update.stage/old as the
// new one takes its name. On any failure every replaced file is moved back and every added
// one removed; a switch cut off by a crash or a power cut is finished at the next start, or
// undone when it cannot be finished. A running program file (Windows) can be moved aside
// but not deleted: it stays in the stage's old folder until a later start removes it.
//
//   // files written to staged_path(root, "new", name) first
//   auto done = switch_over(root, files, "0.9.1");
//   auto resumed = finish_interrupted(root);   // at every start

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::local::updates {

inline constexpr std::string_view STAGE_DIR = "belnox_update.stage";
inline constexpr std::string_view SWITCH_FILE = "belnox_update.switch.json";

struct StagedFile {
    std::string name;  // the entry's name, '/' between folders
    bool had = false;  // the program folder held a file of this name before the switch
};

// Where a staged file lies: side "new" (the release) or "old" (what it replaced).
std::filesystem::path staged_path(const std::filesystem::path& root, std::string_view side,
                                  std::string_view name);
std::filesystem::path in_root(const std::filesystem::path& root, std::string_view name);

struct Switched {
    bool ok = false;
    std::string why;  // the failure, empty when ok
};

// The whole switch: the record, every file moved in, the record and the stage removed. On a
// failure every file is put back as it was before.
[[nodiscard]] Switched switch_over(const std::filesystem::path& root,
                                   const std::vector<StagedFile>& files,
                                   const std::string& version);

// Its steps, each on its own so that a test can stop between any two as a crash would.
[[nodiscard]] bool begin_switch(const std::filesystem::path& root,
                                const std::vector<StagedFile>& files, const std::string& version);
[[nodiscard]] bool move_in(const std::filesystem::path& root, const StagedFile& file);
// Moves every replaced file back and removes the added ones; the record says so first, so
// that an undo cut off is undone again, never taken for a finished switch.
[[nodiscard]] bool undo_switch(const std::filesystem::path& root);
void end_switch(const std::filesystem::path& root);

struct Resumed {
    bool finished = false;  // a cut-off switch was finished: version is now installed
    std::string version;
    std::string why;  // a line for the log; empty when there was nothing to do
};
// At start: finishes a switch a crash cut off (or undoes it when it cannot be finished),
// and removes a stage left behind by an install that never switched.
Resumed finish_interrupted(const std::filesystem::path& root);

}  // namespace belnox::local::updates
