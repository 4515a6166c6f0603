#pragma once
// The console of the command-line program. Every text we print is UTF-8, and the one thing
// we read from the console (the live run's typed confirmation) is compared as UTF-8.
//
// Windows (console_win.cpp): a console starts in the ANSI/OEM code page (932 on a Japanese
//   PC), which garbles UTF-8 output; use_utf8_console switches its output and input code
//   pages to UTF-8. A line typed at a console is read as UTF-16 (ReadConsoleW) and turned
//   into UTF-8, so no code page can mangle it; piped input is taken as UTF-8 bytes.
// Linux (console_linux.cpp): terminals are UTF-8 already; lines come from standard input.

#include <optional>
#include <string>
#include <vector>

namespace belnox::platform {

// Switches the attached console, if any, to UTF-8 for output and input. Never fails.
void use_utf8_console();

// The program's arguments (argv[0] first) as UTF-8. Windows hands main() its arguments in
// the ANSI code page (932 on a Japanese PC, 1252 elsewhere), which cannot carry every folder
// name; there they are taken from the UTF-16 command line instead.
std::vector<std::string> utf8_args(int argc, char** argv);

// One line from standard input, UTF-8, without its line end; absent at the end of input.
std::optional<std::string> read_line();

}  // namespace belnox::platform
