#include "platform/console.hpp"
#include "platform/wide_win.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <iostream>

namespace belnox::platform {
namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// A line typed at the console, read as UTF-16 whatever the input code page is.
std::optional<std::string> read_console_line(HANDLE in) {
    std::wstring line;
    wchar_t buf[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr) || got == 0)
            break;
        line.append(buf, got);
        if (line.back() == L'\n') break;
    }
    if (line.empty()) return std::nullopt;
    // Ctrl+Z at the start of a line is the console's end of input.
    if (line.front() == L'\x1A') return std::nullopt;
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    return win::narrow(line);
}

}  // namespace

std::vector<std::string> utf8_args(int argc, char** argv) {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    if (wide && n == argc) {
        for (int i = 0; i < n; ++i) out.push_back(win::narrow(std::wstring(wide[i])));
    } else {
        out.assign(argv, argv + argc);  // the CRT split it differently: keep its reading
    }
    LocalFree(wide);
    return out;
}

void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

std::optional<std::string> read_line() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) {
        std::cout.flush();
        return read_console_line(in);
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace belnox::platform
