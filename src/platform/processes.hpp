#pragma once
// Running programs on this PC: how many processes run a given executable, and the main
// windows of given programs. Both are asked every few seconds by the status lamps, so
// both stay cheap: one captured process list, never an outside command.
//
//   count_processes("terminal.exe");                              // 2, 0, or -1
//   program_windows({"terminal.exe", "terminal64.exe"}, "MetaTrader");
//
// Windows (processes_win.cpp): a Toolhelp32 snapshot; EnumWindows for the windows.
// Linux (processes_linux.cpp): /proc. Windows programs run here under Wine, and their
//   windows cannot be seen without a display connection, so program_windows gives one
//   entry per matching process with an empty title and the executable's path as Wine
//   shows it (argv[0], e.g. "C:\Program Files (x86)\XM MT4\terminal.exe"); the caller
//   names the program from that path. Wine also names the process after its executable
//   (/proc/<pid>/comm), which is what count_processes compares.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::platform {

// Processes whose executable's file name, lower-cased, equals image lower-cased with its
// non-ASCII characters dropped; -1 when the process list cannot be taken.
int count_processes(std::string_view image = "terminal.exe");

struct ProgramWindow {
    std::uint32_t pid = 0;
    std::string title;       // the window's title; empty where windows cannot be seen
    std::string image_path;  // the executable's full path
    bool operator==(const ProgramWindow&) const = default;
};

// At most one per process, in enumeration order: the first visible top-level window with a
// title whose class name contains class_part, of a process whose executable's file name is
// one of images (any case). Empty on any failure of the enumeration.
std::vector<ProgramWindow> program_windows(const std::vector<std::string_view>& images,
                                           std::string_view class_part);

// The file name at the end of a path written with either separator:
// "C:\MT4\terminal.exe" → "terminal.exe", "/opt/x/terminal.exe" → "terminal.exe".
std::string image_name(std::string_view path);

// image lower-cased with its non-ASCII characters dropped: the form both sides are compared in.
std::string wanted_image(std::string_view image);

}  // namespace belnox::platform
