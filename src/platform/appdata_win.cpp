#include "platform/appdata.hpp"

// windows.h first: the shell headers rely on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

namespace belnox::platform {

std::filesystem::path appdata() {
    if (const wchar_t* v = _wgetenv(L"APPDATA"); v && *v) return std::filesystem::path(v);
    // A process started with a stripped environment still has a profile.
    PWSTR known = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)) && known)
        out = std::filesystem::path(known);
    CoTaskMemFree(known);
    return out;
}

}  // namespace belnox::platform
