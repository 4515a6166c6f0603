/*
 * Checks count_processes, which counts running processes by image file name regardless of case.
 * Also checks program_windows, which lists the windows of processes whose image name is in a list
 * and whose window class matches. Child starts copies of the idle program so the count changes by
 * a known amount, and a dialog process supplies a known window and title.
 */
#include "platform/processes.hpp"

#include "dialog_process.hpp"
#include "win_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace belnox::platform {
namespace fs = std::filesystem;
using wintest::Child;
using wintest::TempDir;

TEST(processes_win, counts_running_images_by_file_name) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    // The test's own image name is taken from its module path. It must count at least once, since
    // this process is running.
    std::string image = wintest::narrow(fs::path(std::wstring(buf, n)).filename().wstring());
    EXPECT_GE(count_processes(image), 1);
    std::string upper = image;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_GE(count_processes(upper), 1);
    EXPECT_EQ(count_processes("no-such-program-belnox.exe"), 0);

    // Copies of one program under a Japanese folder name, started twice.
    TempDir dir;
    fs::create_directories(dir / L"端末");
    fs::copy_file(wintest::exe_dir() / L"belnox_idle.exe", dir / L"端末" / L"terminal.exe");
    // Other processes named terminal.exe may already be running, so counts are checked against
    // this baseline: 3 before means 5 with both children started.
    int before = count_processes("terminal.exe");
    ASSERT_GE(before, 0);
    Child one(dir / L"端末" / L"terminal.exe", {});
    Child two(dir / L"端末" / L"terminal.exe", {});
    ASSERT_TRUE(one.started() && two.started());
    EXPECT_EQ(count_processes("terminal.exe"), before + 2);
    EXPECT_EQ(count_processes("Terminal.EXE"), before + 2);
    one.kill();
    two.kill();
    // kill waits for the process to end, so the count is back at the baseline right away.
    EXPECT_EQ(count_processes("terminal.exe"), before);
}

TEST(processes_win, program_windows_names_the_process_behind_a_window) {
    wintest::DialogProcess dialog("アラート 〔プロセス〕", {{"a"}, {"b"}});
    ASSERT_TRUE(dialog.ready());
    auto image = wintest::narrow(wintest::dialog_program().filename().wstring());
    // "#32770" is the Windows dialog box class. Adding "terminal.exe" shows that any name in the
    // list can match.
    auto found = program_windows({image, "terminal.exe"}, "#32770");
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const ProgramWindow& w) { return w.pid == dialog.pid(); });
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->title, "アラート 〔プロセス〕");
    EXPECT_EQ(image_name(it->image_path), image);
    auto has_dialog = [&](const std::vector<ProgramWindow>& v) {
        return std::any_of(v.begin(), v.end(),
                           [&](const ProgramWindow& w) { return w.pid == dialog.pid(); });
    };
    // A wrong image list or a wrong window class each leave the dialog out.
    EXPECT_FALSE(has_dialog(program_windows({"terminal.exe"}, "#32770")));
    EXPECT_FALSE(has_dialog(program_windows({image}, "MetaTrader")));
}

}  // namespace belnox::platform
