#include "platform/processes.hpp"
#include "platform/processes_linux.hpp"

#include "support/fake_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace belnox::platform {
namespace {

std::string own_name() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool has_pid(const std::vector<ProgramWindow>& v, pid_t pid) {
    return std::any_of(v.begin(), v.end(), [&](const ProgramWindow& w) {
        return w.pid == static_cast<std::uint32_t>(pid);
    });
}

}  // namespace

TEST(processes, names_compared_as_file_names) {
    EXPECT_EQ(image_name("C:\\Program Files (x86)\\XM MT4\\terminal.exe"), "terminal.exe");
    EXPECT_EQ(image_name("/opt/mt4/terminal64.exe"), "terminal64.exe");
    EXPECT_EQ(image_name("terminal.exe"), "terminal.exe");
    EXPECT_EQ(wanted_image("TERMINAL.EXE"), "terminal.exe");
    // Non-ASCII characters of the wanted name are dropped, not compared.
    EXPECT_EQ(wanted_image("term\xE2\x80\x8Binal.exe"), "terminal.exe");
}

TEST(processes, counts_running_images) {
    EXPECT_GE(count_processes(own_name()), 1);
    EXPECT_EQ(count_processes("no-such-program-belnox.exe"), 0);
    EXPECT_EQ(count_processes(""), 0);

    testing::TempDir dir;
    int before = count_processes("terminal.exe");
    ASSERT_GE(before, 0);
    testing::FakeProgram one(dir / "a" / "terminal.exe");
    testing::FakeProgram two(dir / "b" / "TERMINAL.EXE");
    ASSERT_TRUE(one.started() && two.started());
    EXPECT_EQ(count_processes("terminal.exe"), before + 2);
    EXPECT_EQ(count_processes("Terminal.Exe"), before + 2);
}

TEST(processes, program_windows_one_per_matching_process) {
    testing::TempDir dir;
    // A terminal started directly, and one as Wine shows it: another executable whose
    // command is the Windows path of terminal64.exe.
    testing::FakeProgram native(dir / "XM MT4" / "terminal.exe");
    testing::FakeProgram wine(dir / "preloader", "C:\\Program Files\\OANDA MT4\\terminal64.exe");
    testing::FakeProgram other(dir / "metaeditor.exe");
    ASSERT_TRUE(native.started() && wine.started() && other.started());

    auto found = program_windows({"terminal.exe", "terminal64.exe"}, "MetaTrader");
    ASSERT_TRUE(has_pid(found, native.pid()));
    ASSERT_TRUE(has_pid(found, wine.pid()));
    EXPECT_FALSE(has_pid(found, other.pid()));
    for (const auto& w : found) {
        EXPECT_TRUE(w.title.empty());
        if (w.pid == static_cast<std::uint32_t>(wine.pid())) {
            EXPECT_EQ(w.image_path, "C:\\Program Files\\OANDA MT4\\terminal64.exe");
        }
        if (w.pid == static_cast<std::uint32_t>(native.pid())) {
            EXPECT_EQ(w.image_path, (dir / "XM MT4" / "terminal.exe").string());
        }
    }
    EXPECT_FALSE(has_pid(program_windows({"terminal.exe"}, "MetaTrader"), wine.pid()));
}

TEST(processes, a_process_that_cannot_be_read_is_passed_over) {
    // A folder laid out like /proc. A process that ends between the listing and the read
    // makes its files fail to read (ESRCH); a folder where a file should be fails the same
    // way (EISDIR).
    testing::TempDir proc;
    auto file = [&](const std::string& name, const std::string& body) {
        std::filesystem::create_directories((proc / name).parent_path());
        std::ofstream(proc / name, std::ios::binary) << body;
    };
    file("100/comm", "terminal.exe\n");
    file("100/cmdline", std::string("C:\\MT4\\terminal.exe\0", 22));
    std::filesystem::create_directories(proc / "200" / "comm");
    std::filesystem::create_directories(proc / "200" / "cmdline");
    file("300/comm", "terminal.exe\n");
    std::filesystem::create_directories(proc / "300" / "cmdline");
    file("self/comm", "terminal.exe\n");  // not a process number

    EXPECT_EQ(count_processes_under(proc.path(), "terminal.exe"), 2);
    EXPECT_EQ(count_processes_under(proc.path(), "explorer.exe"), 0);
    EXPECT_EQ(count_processes_under(proc / "missing", "terminal.exe"), -1);
}

}  // namespace belnox::platform
