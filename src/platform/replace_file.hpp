#pragma once
// Putting a new version of a program file in place, also while that program runs.
//
//   if (replace_file(dest_part, dest) == Replaced::failed) …   // dest_part is removed
//   sweep_aside(folders::app_dir(), {"logs", "done"});          // at the next start
//
// Windows keeps a running program's executable and DLLs locked against writing and
// deleting, but lets them be renamed. So when the file in the way cannot be replaced, it is
// renamed aside ("belnox.exe" → "belnox.exe.1.belnox-old") and the new file takes its name;
// the running process goes on from the renamed file, and the next start removes it.
// Linux replaces a running executable's name directly; nothing is ever set aside.

#include <filesystem>
#include <string>
#include <vector>

namespace belnox::platform {

enum class Replaced {
    replaced,   // dest now holds the new file
    set_aside,  // the same, and the old dest lives on under an aside name
    failed,     // dest is as it was; the new file is removed
};

// Moves `part` over `dest` (same folder). Never throws.
Replaced replace_file(const std::filesystem::path& part, const std::filesystem::path& dest);

// The suffix of a file set aside; such names are never a program's own files.
inline constexpr const char* ASIDE_SUFFIX = ".belnox-old";
// A name for dest's aside file that is not taken yet: dest + ".N.belnox-old".
std::filesystem::path aside_name(const std::filesystem::path& dest);

// Removes the files set aside under root and its sub-folders, except in folders whose name
// is in skip (the user's own folders). A file still in use stays until a later start.
// Answers how many were removed.
int sweep_aside(const std::filesystem::path& root, const std::vector<std::string>& skip);

}  // namespace belnox::platform
