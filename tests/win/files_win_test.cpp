// Files on Windows: what another program holding a file open, or a running program, does to
// our writes, moves and updates.
#include "common/files.hpp"
#include "platform/file_lock.hpp"
#include "platform/move_new.hpp"
#include "platform/replace_file.hpp"

#include "win_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace belnox {
namespace fs = std::filesystem;
using wintest::Child;
using wintest::file_text;
using wintest::put_text;
using wintest::TempDir;

namespace {

// Another program's handle on a file, with the sharing it allows us.
struct Held {
    HANDLE h;
    Held(const fs::path& p, DWORD share)
        : h(CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Held() { close(); }
    void close() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

}  // namespace

// Every store is saved by writing name.part and renaming it over the old file.
TEST(files_win, a_store_is_replaced_again_and_again) {
    TempDir dir;
    fs::path store = dir / L"kavo_signals.json";
    for (const char* body : {"{\"a\": 1}", "{\"a\": 2}", "{\"a\": 3}"}) {
        ASSERT_TRUE(write_file_atomic(store, body));
        EXPECT_EQ(file_text(store), body);
    }
    EXPECT_FALSE(fs::exists(dir / L"kavo_signals.json.part"));
    // A reader that shares reading and writing but not deleting keeps the store as it is.
    Held reader(store, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_file_atomic(store, "{\"a\": 4}"));
    EXPECT_EQ(file_text(store), "{\"a\": 3}");
    EXPECT_FALSE(fs::exists(dir / L"kavo_signals.json.part"));
    reader.close();
    EXPECT_TRUE(write_file_atomic(store, "{\"a\": 4}"));
}

// A handled signal file that another program still holds open stays where it is, and goes
// to done/ once it is let go.
TEST(files_win, a_file_held_open_is_moved_once_let_go) {
    TempDir dir;
    fs::path sig = dir / L"sig_1_x_0001.txt";
    fs::path done = dir / L"done";
    struct Case {
        const char* what;
        DWORD share;
        bool moves_at_once;
    } cases[] = {
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"held with every sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_text(sig, "1\nA:EURJPY High 15sec\n");
        Held writer(sig, c.share);
        ASSERT_NE(writer.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(!move_into(sig, done), c.moves_at_once);
        EXPECT_EQ(fs::exists(sig), !c.moves_at_once);
        writer.close();
        if (!c.moves_at_once) {
            EXPECT_EQ(move_into(sig, done), std::nullopt);
        }
        EXPECT_FALSE(fs::exists(sig));
        EXPECT_EQ(file_text(done / L"sig_1_x_0001.txt"), "1\nA:EURJPY High 15sec\n");
    }
}

// An update that carries the running program: the running file is renamed aside, the new
// one takes its name, and the next start clears the old ones away.
TEST(files_win, a_running_program_is_replaced_by_setting_it_aside) {
    TempDir dir;
    fs::path program = dir / L"belnox.exe";
    fs::copy_file(wintest::exe_dir() / L"belnox_idle.exe", program);
    Child running(program, {});
    ASSERT_TRUE(running.started());

    // The new version is another program, which is then started in its turn.
    const std::string second_version = file_text(wintest::exe_dir() / L"belnox_alert_dialog.exe");
    put_text(dir / L"belnox.exe.part", second_version);
    EXPECT_EQ(platform::replace_file(dir / L"belnox.exe.part", program),
              platform::Replaced::set_aside);
    EXPECT_TRUE(file_text(program) == second_version);
    EXPECT_FALSE(fs::exists(dir / L"belnox.exe.part"));
    EXPECT_TRUE(fs::exists(dir / L"belnox.exe.1.belnox-old"));

    // A second update while both old versions still run sets the second one aside too.
    Child second(program, {L"--hidden"});
    ASSERT_TRUE(second.started());
    put_text(dir / L"belnox.exe.part", "third version");
    EXPECT_EQ(platform::replace_file(dir / L"belnox.exe.part", program),
              platform::Replaced::set_aside);
    EXPECT_EQ(file_text(program), "third version");
    EXPECT_TRUE(fs::exists(dir / L"belnox.exe.2.belnox-old"));

    running.kill();
    second.kill();
    fs::create_directories(dir / L"logs");
    put_text(dir / L"logs" / L"keep.1.belnox-old", "the user's");
    EXPECT_EQ(platform::sweep_aside(dir.path(), {"logs", "done"}), 2);
    EXPECT_FALSE(fs::exists(dir / L"belnox.exe.1.belnox-old"));
    EXPECT_FALSE(fs::exists(dir / L"belnox.exe.2.belnox-old"));
    EXPECT_TRUE(fs::exists(dir / L"logs" / L"keep.1.belnox-old"));
    EXPECT_EQ(file_text(program), "third version");
}

TEST(files_win, a_file_that_cannot_even_be_renamed_stays_as_it_was) {
    TempDir dir;
    fs::path dest = dir / L"Qt6Core.dll";
    put_text(dest, "old");
    Held user(dest, FILE_SHARE_READ);  // no delete sharing: neither replaced nor renamed
    ASSERT_NE(user.h, INVALID_HANDLE_VALUE);
    put_text(dir / L"Qt6Core.dll.part", "new");
    EXPECT_EQ(platform::replace_file(dir / L"Qt6Core.dll.part", dest), platform::Replaced::failed);
    user.close();
    EXPECT_EQ(file_text(dest), "old");
    EXPECT_FALSE(fs::exists(dir / L"Qt6Core.dll.part"));
    EXPECT_FALSE(fs::exists(dir / L"Qt6Core.dll.1.belnox-old"));
    put_text(dir / L"Qt6Core.dll.part", "new");
    EXPECT_EQ(platform::replace_file(dir / L"Qt6Core.dll.part", dest),
              platform::Replaced::replaced);
    EXPECT_EQ(file_text(dest), "new");
}

TEST(files_win, move_new_never_replaces) {
    TempDir dir;
    put_text(dir / L"a.part", "a");
    put_text(dir / L"taken.txt", "old");
    EXPECT_EQ(platform::move_new(dir / L"a.part", dir / L"taken.txt"), platform::MoveNew::exists);
    EXPECT_EQ(file_text(dir / L"taken.txt"), "old");
    EXPECT_EQ(platform::move_new(dir / L"a.part", dir / L"sig_1.txt"), platform::MoveNew::moved);
    EXPECT_EQ(platform::move_new(dir / L"gone.part", dir / L"sig_2.txt"),
              platform::MoveNew::failed);
}

// Two writers of one record file (threads here, processes in use) take turns.
TEST(files_win, the_file_lock_lets_one_writer_in_at_a_time) {
    TempDir dir;
    fs::path lock = platform::lock_path_for(dir / L"records2.csv");
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto writer = [&] {
        for (int i = 0; i < 20; ++i) {
            platform::FileLock held(lock);
            ASSERT_TRUE(held.locked());
            int now = ++inside;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(most.load(), 1);
}

}  // namespace belnox
