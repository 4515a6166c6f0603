#include "platform/console.hpp"

#include "win_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace belnox::platform {

namespace {

// Types text at the console as a user would: one key press and release per character.
bool type_at_console(const std::wstring& text) {
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : text) {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD r{};
            r.EventType = KEY_EVENT;
            r.Event.KeyEvent.bKeyDown = down;
            r.Event.KeyEvent.wRepeatCount = 1;
            r.Event.KeyEvent.uChar.UnicodeChar = c;
            r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            keys.push_back(r);
        }
    }
    DWORD wrote = 0;
    return WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), keys.data(),
                              static_cast<DWORD>(keys.size()), &wrote) &&
           wrote == keys.size();
}

// A console of its own, as a Japanese user's (code page 932), for the test's lifetime.
struct JapaneseConsole {
    bool ok = false;
    JapaneseConsole() {
        FreeConsole();
        ok = AllocConsole() != 0;
        if (ok) {
            SetConsoleCP(932);
            SetConsoleOutputCP(932);
        }
    }
    ~JapaneseConsole() { FreeConsole(); }
};

}  // namespace

TEST(console_win, a_japanese_console_is_switched_to_utf8_and_the_answer_read_as_typed) {
    JapaneseConsole console;
    if (!console.ok) GTEST_SKIP() << "no console can be opened here";
    use_utf8_console();
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetConsoleCP(), static_cast<UINT>(CP_UTF8));

    ASSERT_TRUE(type_at_console(L"カクニン\r"));
    EXPECT_EQ(read_line(), "カクニン");
    ASSERT_TRUE(type_at_console(L"  ｶｸﾆﾝ x\r"));
    EXPECT_EQ(read_line(), "  ｶｸﾆﾝ x");
}

TEST(console_win, the_answer_stays_utf8_whatever_the_input_code_page) {
    JapaneseConsole console;
    if (!console.ok) GTEST_SKIP() << "no console can be opened here";
    // Even when something set the console back to the Japanese code page, the typed text
    // is read as Unicode.
    ASSERT_TRUE(type_at_console(L"カクニン\r"));
    EXPECT_EQ(read_line(), "カクニン");
}

// Started by the test below as a child: writes what utf8_args reads to BELNOX_ARGS_OUT.
TEST(console_win, DISABLED_args_child) {
    const wchar_t* out = _wgetenv(L"BELNOX_ARGS_OUT");
    if (!out) GTEST_SKIP();
    std::string text;
    for (const auto& a : utf8_args(__argc, __argv)) text += a + "\n";
    wintest::put_text(out, text);
}

// Folder names on the command line (belnox bridge --spool …) arrive as typed, whatever the
// ANSI code page.
TEST(console_win, arguments_are_read_as_unicode) {
    wintest::TempDir dir;
    SetEnvironmentVariableW(L"BELNOX_ARGS_OUT", (dir / L"args.txt").c_str());
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    wintest::Child child(std::wstring(self, n), {L"--gtest_filter=console_win.DISABLED_args_child",
                                                 L"--gtest_also_run_disabled_tests", L"--spool",
                                                 L"C:\\Users\\太郎\\シグナル", L"über €"});
    ASSERT_EQ(child.wait(60000), 0u);
    SetEnvironmentVariableW(L"BELNOX_ARGS_OUT", nullptr);
    EXPECT_TRUE(wintest::file_text(dir / L"args.txt")
                    .ends_with("--spool\nC:\\Users\\太郎\\シグナル\nüber €\n"))
        << wintest::file_text(dir / L"args.txt");
}

}  // namespace belnox::platform
