// A stand-in for powershell.exe: writes what it was given to the file named by
// BELNOX_FAKE_PS_OUT (its arguments, one a line, then the script decoded from
// -EncodedCommand, all UTF-8) and then acts as BELNOX_FAKE_PS_MODE says:
// "ok" ends with 0; "fail" writes an error in the console (OEM) code page and ends with 1;
// "hang" never ends by itself.
#include "platform/wide_win.hpp"

#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) { return belnox::platform::win::narrow(w); }

std::wstring decode(const std::wstring& b64) {
    DWORD size = 0;
    if (!CryptStringToBinaryW(b64.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                              nullptr))
        return L"(not Base64)";
    std::vector<BYTE> bytes(size);
    CryptStringToBinaryW(b64.c_str(), 0, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr,
                         nullptr);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), size / 2);
}

std::wstring env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string out;
    std::wstring script;
    for (int i = 1; i < argc; ++i) {
        out += utf8(argv[i]) + "\n";
        if (std::wstring(argv[i]) == L"-EncodedCommand" && i + 1 < argc)
            script = decode(argv[i + 1]);
    }
    out += "--- script\n" + utf8(script);
    std::ofstream(std::filesystem::path(env(L"BELNOX_FAKE_PS_OUT")), std::ios::binary) << out;

    std::wstring mode = env(L"BELNOX_FAKE_PS_MODE");
    if (mode == L"hang") Sleep(INFINITE);
    if (mode == L"fail") {
        std::wstring text = L"Error: the toast failed (\u00e9)";
        int n = WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
        std::string oem(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), oem.data(), n,
                            nullptr, nullptr);
        DWORD wrote = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), oem.data(), static_cast<DWORD>(oem.size()),
                  &wrote, nullptr);
        return 1;
    }
    return 0;
}
