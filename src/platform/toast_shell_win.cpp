/*
 * Runs the prepared, encoded PowerShell script to show a notification on Windows. powershell_path
 * finds the copy in the system folder, and run_powershell starts it without a window, sends its
 * stdout and stderr into one pipe and waits up to the timeout. On a non-zero exit it returns the
 * captured text, converted from the console code page, as the reason.
 */
#include "platform/toast_shell_win.hpp"
#include "platform/wide_win.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace belnox::platform {
namespace {

using win::narrow;
using win::widen;

// PowerShell writes its error stream in the console (OEM) code page.
std::string from_oem(const std::string& oem) { return narrow(widen(oem, CP_OEMCP)); }

struct OwnedHandle {
    HANDLE h = nullptr;
    ~OwnedHandle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

namespace win {

std::filesystem::path powershell_path() {
    wchar_t system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // The returned length excludes the terminating null; MAX_PATH or more means the buffer was too
    // small, and the empty path then makes run_powershell refuse to start.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(system, n)) / L"WindowsPowerShell" / L"v1.0" /
           L"powershell.exe";
}

ToastResult run_powershell(const std::filesystem::path& powershell,
                           const std::string& encoded_script, double timeout) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    OwnedHandle read_end, write_end;
    if (!CreatePipe(&read_end.h, &write_end.h, &sa, 1 << 16))
        return {false, "★出せません: パイプを作れません"};
    // Only the write end is inherited; the parent closes its own copy after the spawn, so ReadFile
    // reaches end of file when PowerShell exits instead of blocking.
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);

    if (powershell.empty()) return {false, "★出せません: powershell を起動できません"};
    std::wstring cmd = L"\"" + powershell.wstring() +
                       L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand " +
                       widen(encoded_script);
    // CreateProcessW may write into its command line, so it gets a modifiable, null-terminated
    // copy.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end.h;
    si.hStdError = write_end.h;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(powershell.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
        return {false, "★出せません: powershell を起動できません"};
    OwnedHandle process{pi.hProcess}, thread{pi.hThread};
    CloseHandle(write_end.h);
    write_end.h = nullptr;

    // The pipe holds 64 KiB, far more than PowerShell's error text, so waiting first is safe.
    std::string output;
    // The timeout is in seconds, so 2.5 becomes 2500 ms.
    DWORD wait = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout * 1000));
    if (wait != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        return {false, "★出せません: 時間切れ"};
    }
    char buf[512];
    DWORD got = 0;
    while (output.size() < 4096 && ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) && got > 0)
        output.append(buf, got);
    // Starts at 1 so that a failed GetExitCodeProcess counts as a failure.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code == 0) return {true, "出しました"};
    return {false, from_oem(output)};
}

}  // namespace win

ToastResult show_toast(const std::string&, const std::string&, const std::string& encoded_script,
                       double timeout) {
    return win::run_powershell(win::powershell_path(), encoded_script, timeout);
}

}  // namespace belnox::platform
