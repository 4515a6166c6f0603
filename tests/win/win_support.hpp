#pragma once
// Helpers of the Windows test program: temporary folders, child processes, UTF-16 text.

#include "platform/wide_win.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace belnox::wintest {

using platform::win::narrow;
using platform::win::widen;

// The folder of the test program, where the helper programs are built too.
std::filesystem::path exe_dir();

// A fresh folder under the temp folder with a Japanese part in its name (so every path
// goes through the wide functions), removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A started program, ended (if still running) when the object goes.
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::wstring>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }
    // Waits for the end; the exit code, or absent when it did not end within ms.
    std::optional<DWORD> wait(DWORD ms);
    void kill();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Quotes one argument for a Windows command line.
std::wstring quote_arg(const std::wstring& arg);

std::string file_text(const std::filesystem::path& p);
void put_text(const std::filesystem::path& p, const std::string& bytes);

}  // namespace belnox::wintest
