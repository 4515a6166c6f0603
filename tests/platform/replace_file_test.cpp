/*
 * Tests moving files aside and replacing them. aside_name picks the first free numbered
 * .belnox-old name beside a file. sweep_aside deletes such files under a folder, except in the
 * listed subfolders, and returns how many it deleted. replace_file moves a new file onto a name
 * and removes the new file when it cannot.
 */
#include "platform/replace_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace belnox::platform {
namespace fs = std::filesystem;

// Only names of the form name.N.belnox-old count. A bare .belnox-old and a name with the suffix in
// the middle stay, as do aside files under logs and done.
TEST(replace_file, aside_files_are_swept_outside_the_users_folders) {
    testing::TempDir dir;
    const char* files[] = {"belnox.exe.1.belnox-old",
                           "platforms/qwindows.dll.2.belnox-old",
                           "logs/belnox_2026-10-20.log.1.belnox-old",
                           "done/sig_1.txt.1.belnox-old",
                           "belnox.exe",
                           ".belnox-old",
                           "notes.belnox-old.txt"};
    for (const char* f : files) {
        fs::create_directories((dir / f).parent_path());
        std::ofstream(dir / f) << "x";
    }
    EXPECT_EQ(sweep_aside(dir.path(), {"logs", "done"}), 2);
    EXPECT_FALSE(fs::exists(dir / "belnox.exe.1.belnox-old"));
    EXPECT_FALSE(fs::exists(dir / "platforms/qwindows.dll.2.belnox-old"));
    for (const char* kept :
         {"logs/belnox_2026-10-20.log.1.belnox-old", "done/sig_1.txt.1.belnox-old", "belnox.exe",
          ".belnox-old", "notes.belnox-old.txt"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    // A missing folder sweeps nothing instead of failing.
    EXPECT_EQ(sweep_aside(dir / "missing", {}), 0);
}

TEST(replace_file, aside_names_never_reuse_a_taken_one) {
    testing::TempDir dir;
    EXPECT_EQ(aside_name(dir / "belnox.exe"), dir / "belnox.exe.1.belnox-old");
    std::ofstream(dir / "belnox.exe.1.belnox-old") << "x";
    std::ofstream(dir / "belnox.exe.2.belnox-old") << "x";
    // With 1 and 2 already taken, the next free number is 3.
    EXPECT_EQ(aside_name(dir / "belnox.exe"), dir / "belnox.exe.3.belnox-old");
}

TEST(replace_file, the_new_file_takes_the_name) {
    testing::TempDir dir;
    std::ofstream(dir / "belnox") << "old";
    std::ofstream(dir / "belnox.part") << "new";
    // The part file is moved onto the destination, and the old content is gone.
    EXPECT_EQ(replace_file(dir / "belnox.part", dir / "belnox"), Replaced::replaced);
    std::ifstream in(dir / "belnox");
    std::string body;
    in >> body;
    EXPECT_EQ(body, "new");
    EXPECT_FALSE(fs::exists(dir / "belnox.part"));
    // A destination that is a folder cannot be replaced: the new file is removed.
    fs::create_directories(dir / "folder" / "inside");
    std::ofstream(dir / "folder.part") << "new";
    EXPECT_EQ(replace_file(dir / "folder.part", dir / "folder"), Replaced::failed);
    EXPECT_FALSE(fs::exists(dir / "folder.part"));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
}

}  // namespace belnox::platform
