/*
 * wait_change blocks until something in the folder changes or the timeout in milliseconds passes,
 * and it reports a missing folder as unavailable.
 */
#include "platform/folder_watch.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace belnox::platform {
using belnox::testing::TempDir;

TEST(folder_watch, wakes_on_a_new_file_and_times_out_otherwise) {
    TempDir dir;
    EXPECT_EQ(wait_change(dir.path(), 20), Change::timed_out);
    // The writer starts 50 ms later, so the wait is already blocking when the file appears.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(dir / "sig_1.txt") << "1\nA:B High 1min\n";
    });
    EXPECT_EQ(wait_change(dir.path(), 5000), Change::changed);
    writer.join();
}

// A file created after one wait has ended must still wake the next wait, so that no change is lost
// between calls.
TEST(folder_watch, a_file_written_between_waits_is_not_missed) {
    TempDir dir;
    EXPECT_EQ(wait_change(dir.path(), 1), Change::timed_out);
    std::ofstream(dir / "sig_2.txt") << "x";  // arrives while nobody waits
    EXPECT_EQ(wait_change(dir.path(), 5000), Change::changed);
}

TEST(folder_watch, a_missing_folder_is_unavailable_not_an_error) {
    TempDir dir;
    EXPECT_EQ(wait_change(dir / "nowhere", 10), Change::unavailable);
}

}  // namespace belnox::platform
