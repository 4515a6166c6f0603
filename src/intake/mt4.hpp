#pragma once
// What BELNOX relies on in MetaTrader 4 terminals on this PC: their data folders, the
// shared files area where signal files are exchanged, and the names of their processes
// and windows. MT4 itself lies outside the system; this is only where to look.
//
//   for (const auto& t : mt4::list_terminals()) t.name;   // "XM MT4", newest first
//   mt4::common_files_dir();   // %APPDATA%\MetaQuotes\Terminal\Common\Files\KAVO_API

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::intake::mt4 {

// MT4 is a 32-bit program; its 64-bit relative also counts when windows are matched.
inline constexpr std::string_view TERMINAL_EXE = "terminal.exe";
inline constexpr std::array<std::string_view, 2> TERMINAL_EXES = {"terminal.exe", "terminal64.exe"};
// A terminal's main window is visible, top-level, and its class name contains this.
inline constexpr std::string_view MAIN_CLASS_PART = "MetaTrader";

// The reader indicator shipped beside the program, and its MQL4 source (MT4 compiles a
// .mq4 placed in MQL4\Indicators by itself).
inline constexpr std::string_view READER_FILE = "BELNOX_Reader.ex4";
inline constexpr std::string_view READER_SOURCE = "BELNOX_Reader.mq4";

std::filesystem::path terminal_root();     // %APPDATA%\MetaQuotes\Terminal
std::filesystem::path common_files_dir();  // the spool folder: …\Common\Files\KAVO_API
std::filesystem::path done_dir(const std::filesystem::path& spool);  // spool\done

// The names the bridge takes up as signals: sig_*.txt (a file name, case as written). Every
// writer of signal files and every tool that must never create one asks this one rule.
bool is_signal_name(std::string_view name);

// The bytes of a text file written on the MT4 side, as UTF-8: UTF-16 LE or BE after its byte
// order mark (MQL4's default for text files), UTF-8 after one or valid without; anything
// else byte by byte, ASCII kept and every other byte U+FFFD. Bad units never fail a read.
std::string decode_text(std::string_view bytes);

// The lines of a signal file that hold something, trimmed: decoded as above, ended by LF,
// CR LF or CR, blank lines dropped (so line 1 and line 2 are the first two non-blank
// lines). A tab is a blank; every other control character becomes U+FFFD, so none reaches
// a record or a log. The one reading of signal files: the order path and the lamps.
std::vector<std::string> signal_lines(std::string_view bytes);

struct Terminal {
    std::string name;                  // display name
    std::filesystem::path folder;      // the terminal's data folder
    std::filesystem::path indicators;  // folder\MQL4\Indicators
    bool operator==(const Terminal&) const = default;
};

// Every subfolder of root holding MQL4\Indicators, newest first by the modification time
// of that Indicators folder. Never throws; a missing root gives an empty list.
std::vector<Terminal> list_terminals(const std::filesystem::path& root = terminal_root());

// Name of a terminal from the bytes of its origin.txt (the install path MT4 wrote there):
// its last path component; the first 8 characters of the data folder's name when the
// file gives nothing.
std::string terminal_name(std::string_view origin_bytes, std::string_view folder_name);

// "terminal.exe" / "TERMINAL64.EXE" → true (file name only, any case).
bool is_terminal_image(std::string_view file_name);
bool is_main_window_class(std::string_view class_name);

// Display name from a terminal's main-window title, e.g.
// "12345678: XMTrading-Demo 3 - デモ口座 - XMTrading - [USDJPY,M1]" → "12345678
// XMTrading（デモ口座）".
std::string display_name(std::string_view title);

}  // namespace belnox::intake::mt4
