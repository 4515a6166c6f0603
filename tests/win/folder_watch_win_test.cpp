/*
 * Checks wait_change, which returns when something changes in a folder, when the given number of
 * milliseconds pass, or when the folder can't be watched, and reports which of these happened as a
 * Change. Each test works in a TempDir. The changes come from a second thread that sleeps first,
 * so the main thread is already waiting when they happen. The tests also check that a wait leaves
 * the folder free to have files moved and deleted in it, and free to be renamed.
 */
#include "platform/folder_watch.hpp"

#include "win_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace belnox::platform {
namespace fs = std::filesystem;
using wintest::put_text;
using wintest::TempDir;

// Each change a writer makes to the spool folder wakes the watcher, and a quiet folder
// times out.
TEST(folder_watch_win, wakes_on_each_kind_of_change_and_times_out_otherwise) {
    TempDir dir;
    fs::create_directories(dir / L"done");
    put_text(dir / L"sig_old.txt", "1\nA:EURJPY High 15sec\n");
    put_text(dir / L"sig_new.part", "1\nA:EURJPY High 15sec\n");
    // Files that are already there before the call don't wake it, so a short wait on an unchanged
    // folder ends in timed_out.
    EXPECT_EQ(wait_change(dir.path(), 20), Change::timed_out);

    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a file created", [&] { put_text(dir / L"sig_1.txt", "1\nA:EURJPY High 15sec\n"); }},
        {"a file renamed into its name",
         [&] { fs::rename(dir / L"sig_new.part", dir / L"sig_2.txt"); }},
        {"a file written again", [&] { put_text(dir / L"sig_old.txt", "2\nB:EURJPY Low 1min\n"); }},
        {"a file moved out to done",
         [&] { fs::rename(dir / L"sig_1.txt", dir / L"done" / L"sig_1.txt"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 100 ms sleep lets wait_change start before the change is made, because a change made
        // earlier is not reported by a later wait.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.change();
        });
        // The 10-second limit only keeps a missed change from hanging the test; a miss shows up as
        // timed_out.
        EXPECT_EQ(wait_change(dir.path(), 10000), Change::changed);
        writer.join();
    }
    EXPECT_EQ(wait_change(dir.path(), 20), Change::timed_out);
}

// The folder stays usable while the watcher waits on it: other threads move and delete files
// in it, and the folder itself can be renamed once nobody waits.
TEST(folder_watch_win, waiting_does_not_lock_the_folder) {
    TempDir dir;
    fs::path spool = dir / L"KAVO_API";
    fs::create_directories(spool);
    put_text(spool / L"sig_1.txt", "x");
    put_text(spool / L"sig_2.txt", "x");
    // The thread uses the error_code forms of the calls. A failure is then read on the main thread
    // after join, instead of an exception escaping the thread and ending the process.
    std::error_code move_ec, remove_ec;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::create_directories(spool / L"done");
        fs::rename(spool / L"sig_1.txt", spool / L"done" / L"sig_1.txt", move_ec);
        fs::remove(spool / L"sig_2.txt", remove_ec);
    });
    EXPECT_EQ(wait_change(spool, 10000), Change::changed);
    other.join();
    EXPECT_FALSE(move_ec) << move_ec.message();
    EXPECT_FALSE(remove_ec) << remove_ec.message();
    std::error_code ec;
    fs::rename(spool, dir / L"renamed", ec);
    EXPECT_FALSE(ec) << "the folder handle must be closed after the wait: " << ec.message();
}

TEST(folder_watch_win, what_cannot_be_watched_is_unavailable) {
    TempDir dir;
    put_text(dir / L"file.txt", "x");
    EXPECT_EQ(wait_change(dir / L"nowhere", 10), Change::unavailable);
    EXPECT_EQ(wait_change(dir / L"file.txt", 10), Change::unavailable);
}

}  // namespace belnox::platform
