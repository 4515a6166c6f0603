/*
 * Finds the roaming application-data folder: APPDATA as given, or else the Wine prefix
 * (WINEPREFIX, or .wine under HOME or the password database's home) joined with the profile named
 * after the login. When the home or the user cannot be found, it returns an empty path.
 */
#include "platform/appdata.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace belnox::platform {
namespace {

// Unset and empty both give an empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Wine names the Windows profile after the Unix login.
std::string user_name() {
    if (auto u = env("USER"); !u.empty()) return u;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

std::filesystem::path home_dir() {
    if (auto h = env("HOME"); !h.empty()) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path appdata() {
    if (auto v = env("APPDATA"); !v.empty()) return v;
    std::filesystem::path prefix = env("WINEPREFIX");
    if (prefix.empty()) {
        auto home = home_dir();
        if (home.empty()) return {};
        prefix = home / ".wine";
    }
    auto user = user_name();
    if (user.empty()) return {};
    return prefix / "drive_c" / "users" / user / "AppData" / "Roaming";
}

}  // namespace belnox::platform
