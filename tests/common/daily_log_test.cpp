/*
 * Tests the program folder lookup and the per-day log files. write appends time-stamped lines to a
 * file named for the local date, and read returns one day's text. days lists the days that have
 * files, newest first, and sweep deletes day files older than a window ending at a given date.
 * Each test works in its own TempDir, passed in as the folder, so no real log folder is touched.
 */
#include "common/daily_log.hpp"
#include "common/folders.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace belnox {
namespace fs = std::filesystem;
using belnox::testing::TempDir;

TEST(folders, program_folder_follows_belnox_home) {
    TempDir dir;
    // For this test BELNOX_HOME points at the temporary directory, so every folder below resolves
    // inside it.
    belnox::testing::ScopedEnv home("BELNOX_HOME", dir.path().string());
    EXPECT_EQ(folders::app_dir(), dir.path());
    EXPECT_EQ(folders::data({"records2.csv"}), dir / "records2.csv");
    EXPECT_EQ(folders::log_dir(), dir / "logs");
    // A shipped file that the resource folder lacks is looked for beside the program.
    EXPECT_EQ(res({"BELNOX_Reader.ex4"}), dir / "BELNOX_Reader.ex4");
}

TEST(daily_log, writes_lines_into_the_day_file) {
    TempDir dir;
    double t = from_local(2026, 10, 23, 9, 5, 0);
    auto p = daily_log::write("一行目", t, dir.path());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->filename(), "belnox_2026-10-23.log");
    // Only the first line of a message gets the time stamp; the line after the break is written as
    // is. t + 1 gives 09:05:01.
    daily_log::write("二行目\n続き", t + 1, dir.path());
    EXPECT_EQ(daily_log::read("2026-10-23", dir.path()),
              "09:05:00 一行目\n09:05:01 二行目\n続き\n");

    // 01:00 on the 24th is a new local date, so a second file starts.
    auto next = daily_log::write("翌日", from_local(2026, 10, 24, 1, 0, 0), dir.path());
    EXPECT_EQ(next->filename(), "belnox_2026-10-24.log");
    EXPECT_EQ(daily_log::days(dir.path()), (std::vector<std::string>{"2026-10-24", "2026-10-23"}));
}

TEST(daily_log, stops_a_day_file_beyond_max_bytes) {
    TempDir dir;
    double t = from_local(2026, 10, 23, 12, 0, 0);
    auto file = daily_log::path_for("2026-10-23", dir.path());
    // A file filled to exactly MAX_BYTES still takes one more line, and after that no write adds
    // anything. So the size is checked before writing, not the size after it.
    std::string exact(daily_log::MAX_BYTES, 'x');
    ASSERT_TRUE(write_file_atomic(file, exact));
    ASSERT_TRUE(
        daily_log::write("one more", t, dir.path()).has_value());  // exactly 8 MiB still takes one
    auto size = fs::file_size(file);
    EXPECT_GT(size, static_cast<std::uintmax_t>(daily_log::MAX_BYTES));
    EXPECT_EQ(daily_log::write("dropped", t, dir.path()), file);  // path, but nothing written
    EXPECT_EQ(fs::file_size(file), size);
}

TEST(daily_log, sweep_cuts_by_date_not_by_count) {
    TempDir dir;
    for (const char* d : {"2026-09-01", "2026-09-24", "2026-09-25", "2026-10-23"})
        std::ofstream(daily_log::path_for(d, dir.path())) << "x\n";
    std::ofstream(dir / "belnox_2026-9-1.log") << "not ours\n";
    std::ofstream(dir / "other.txt") << "not ours\n";

    // A 30-day window ending 2026-10-23 keeps 2026-09-24 onward, so only 09-01 goes. Names not in
    // the belnox_YYYY-MM-DD.log form, such as a one-digit month, are left alone.
    EXPECT_EQ(daily_log::sweep(30, dir.path(), "2026-10-23"),
              (std::vector<std::string>{"2026-09-01"}));
    std::ofstream(daily_log::path_for("2026-09-23", dir.path())) << "x\n";
    std::ofstream(daily_log::path_for("2026-08-30", dir.path())) << "x\n";
    // Deleted days come back oldest first. 09-23 falls one day outside the window.
    EXPECT_EQ(daily_log::sweep(30, dir.path(), "2026-10-23"),
              (std::vector<std::string>{"2026-08-30", "2026-09-23"}));
    EXPECT_EQ(daily_log::days(dir.path()),
              (std::vector<std::string>{"2026-10-23", "2026-09-25", "2026-09-24"}));
    EXPECT_TRUE(fs::exists(dir / "belnox_2026-9-1.log"));
    // A one-day window keeps only the given date, deleting the two earlier days left.
    EXPECT_EQ(daily_log::sweep(1, dir.path(), "2026-10-23").size(), 2u);
    EXPECT_EQ(daily_log::days(dir.path()), (std::vector<std::string>{"2026-10-23"}));
}

TEST(daily_log, missing_things_give_empty_answers) {
    TempDir dir;
    EXPECT_EQ(daily_log::read("2026-01-01", dir.path()), "");
    EXPECT_TRUE(daily_log::days(dir / "nowhere").empty());
    EXPECT_TRUE(daily_log::sweep(30, dir / "nowhere", "2026-10-23").empty());
    // A log folder that cannot be created: write answers absent, never throws.
    std::ofstream(dir / "blocker") << "x";
    // blocker is a plain file, so a logs folder below it cannot be made.
    EXPECT_FALSE(daily_log::write("x", {}, dir / "blocker" / "logs").has_value());
}

}  // namespace belnox
