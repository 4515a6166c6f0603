/*
 * Implements the shared Windows test helpers: temporary folders for each test, child processes
 * started from a quoted command line, and reading and writing files as raw bytes. Child builds its
 * command line with quote_arg and holds the process handle until its destructor, which ends the
 * process if it is still running.
 */
#include "win_support.hpp"

#include <fstream>
#include <optional>
#include <sstream>

namespace belnox::wintest {
namespace fs = std::filesystem;

fs::path exe_dir() {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return fs::path(std::wstring(buf, n)).parent_path();
}

TempDir::TempDir() {
    static int serial = 0;
    // The process id plus a running serial make each folder name unique, for example
    // belnox_試験_4120_1 and then belnox_試験_4120_2 in one process.
    path_ = fs::temp_directory_path() / (L"belnox_試験_" + std::to_wstring(GetCurrentProcessId()) +
                                         L"_" + std::to_wstring(++serial));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors are ignored, so a file that is still held open doesn't make the destructor throw.
    fs::remove_all(path_, ec);
}

std::wstring quote_arg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

Child::Child(const fs::path& program, const std::vector<std::wstring>& args) {
    std::wstring line = quote_arg(program.wstring());
    for (const auto& a : args) line += L" " + quote_arg(a);
    // CreateProcessW may write into its command line, so it is given a writable copy that ends in
    // a zero.
    std::vector<wchar_t> buf(line.begin(), line.end());
    buf.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return;
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
}

Child::~Child() {
    kill();
    if (process_) CloseHandle(process_);
}

void Child::kill() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        // The 10-second wait lets the process actually end before the caller counts processes or
        // touches the program file.
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 10000);
    }
}

std::optional<DWORD> Child::wait(DWORD ms) {
    if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put_text(const fs::path& p, const std::string& bytes) {
    // Binary mode keeps "\n" as one byte, so file_text reads back exactly what was written.
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace belnox::wintest
