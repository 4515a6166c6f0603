/*
 * Tests for the MetaTrader 4 helpers. Folder paths are derived from the APPDATA variable. A
 * terminal's name is read from the bytes of its origin file, which may be UTF-16 with a byte-order
 * mark, UTF-8 with a BOM, or plain text. When no name can be read, the name falls back to the
 * first eight characters of the folder hash. Terminal folders are listed newest first. Process
 * images and window classes are recognised, and a readable name is cut from a main window title.
 */
#include "intake/mt4.hpp"

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace belnox::intake {
namespace fs = std::filesystem;

TEST(mt4, folders_follow_appdata) {
    // ScopedEnv sets APPDATA only for this test's scope, so every derived path starts from a known
    // root.
    testing::ScopedEnv env("APPDATA", "/x/Roaming");
    EXPECT_EQ(mt4::terminal_root(), fs::path("/x/Roaming/MetaQuotes/Terminal"));
    EXPECT_EQ(mt4::common_files_dir(),
              fs::path("/x/Roaming/MetaQuotes/Terminal/Common/Files/KAVO_API"));
    // The done folder is the common files folder with "done" appended.
    EXPECT_EQ(mt4::done_dir(mt4::common_files_dir()),
              fs::path("/x/Roaming/MetaQuotes/Terminal/Common/Files/KAVO_API/done"));
}

TEST(mt4, terminal_name_from_origin) {
    const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
    // Builds UTF-16LE text by hand: the byte-order mark FF FE, then each code unit as low byte
    // followed by high byte.
    std::string utf16 = "\xFF\xFE";
    // The path ends in a backslash and CRLF, which must be trimmed before the last folder name is
    // taken.
    for (char16_t c : std::u16string(u"C:\\Program Files (x86)\\XM 口座 MT4\\\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // Empty or separator-only content falls back to the hash prefix, and bad input is replaced
    // with U+FFFD (EF BF BD) rather than failing.
    struct Case {
        std::string bytes, want;
    } cases[] = {
        {utf16, "XM 口座 MT4"},
        {"C:\\Program Files\\OANDA MetaTrader\n", "OANDA MetaTrader"},
        {"\xEF\xBB\xBF  D:/mt4/FXTF/  ", "FXTF"},
        {"", "01234567"},
        {"   \\  ", "01234567"},
        {"C:\\bad\\name\xFF", "name\xEF\xBF\xBD"},  // a bad byte is replaced, never fatal
        {std::string("\xFF\xFE"
                     "A\x00"
                     "\x00\xD8"
                     "B\x00",
                     8),
         "A\xEF\xBF\xBD"
         "B"},  // lone surrogate
    };
    // Each case streams its raw bytes so that a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(mt4::terminal_name(c.bytes, hash), c.want) << c.bytes;
}

TEST(mt4, lists_terminals_newest_first) {
    testing::TempDir dir;
    // Builds a folder that looks like a terminal, with an optional origin file, and moves its
    // Indicators folder's time back by age_sec.
    auto make = [&](const std::string& folder, const std::string& origin, int age_sec) {
        fs::path ind = dir.path() / folder / "MQL4" / "Indicators";
        fs::create_directories(ind);
        if (!origin.empty()) {
            ASSERT_TRUE(write_file_atomic(dir.path() / folder / "origin.txt", origin));
        }
        // Ordering depends on this time, not on the folder name: B at 10 s is newest, then C at
        // 600 s, then A at 3600 s.
        fs::last_write_time(ind, fs::file_time_type::clock::now() - std::chrono::seconds(age_sec));
    };
    make("AAAAAAAAAAAA", "C:\\MT4\\Old", 3600);
    // Without an origin file, the name is the first eight characters of the folder name.
    make("BBBBBBBBBBBB", "", 10);
    make("CCCCCCCCCCCC", "C:\\MT4\\Mid", 600);
    // Neither this folder nor the one below has MQL4/Indicators, so neither counts toward the
    // three listed.
    fs::create_directories(dir.path() / "Common" / "Files" / "KAVO_API");  // not a terminal
    fs::create_directories(dir.path() / "NoIndicators" / "MQL4");

    auto list = mt4::list_terminals(dir.path());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "BBBBBBBB");
    EXPECT_EQ(list[1].name, "Mid");
    EXPECT_EQ(list[2].name, "Old");
    EXPECT_EQ(list[2].indicators, dir.path() / "AAAAAAAAAAAA" / "MQL4" / "Indicators");
    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(mt4::list_terminals(dir.path() / "missing").empty());
}

TEST(mt4, process_and_window_names) {
    // Image names match without regard to case, and the 64-bit image name is accepted too.
    EXPECT_TRUE(mt4::is_terminal_image("terminal.exe"));
    EXPECT_TRUE(mt4::is_terminal_image("TERMINAL64.EXE"));
    EXPECT_FALSE(mt4::is_terminal_image("metaeditor.exe"));
    EXPECT_TRUE(mt4::is_main_window_class("MetaTrader"));
    EXPECT_TRUE(mt4::is_main_window_class("MetaTrader4Frame"));
    // #32770 is the standard Windows dialog class, so a dialog is never taken for the main window.
    EXPECT_FALSE(mt4::is_main_window_class("#32770"));
}

// The name is the account number plus the part after the account-type segment. In these cases a
// demo label is added in brackets, a live one is not, and a title with no account gives an empty
// name.
TEST(mt4, display_name_from_title) {
    struct Case {
        std::string title, want;
    } cases[] = {
        {"12345678: XMTrading-Demo 3 - デモ口座 - XMTrading - [USDJPY,M1]",
         "12345678 XMTrading（デモ口座）"},
        {"87654321: OANDA-Live - 本口座 - OANDA Corporation - [EURJPY,M5]",
         "87654321 OANDA Corporation"},
        {" - [USDJPY,M1]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mt4::display_name(c.title), c.want) << c.title;
}

}  // namespace belnox::intake
