#include "common/folders.hpp"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace belnox::folders {
namespace fs = std::filesystem;
namespace {

fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? fs::path(v) : fs::path();
}

fs::path executable_dir() {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    if (n > 0 && n < std::size(buf)) return fs::path(std::wstring(buf, n)).parent_path();
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
#endif
    return fs::current_path(ec);
}

}  // namespace

// We ship a plain folder (installer or ZIP), never a self-unpacking bundle, so the
// executable's own folder is both where we run from and where user data stays.
bool is_packaged() { return true; }

fs::path app_dir() {
    auto home = env_path("BELNOX_HOME");
    return home.empty() ? executable_dir() : home;
}

fs::path res_dir() {
    auto res = env_path("BELNOX_RES");
    return res.empty() ? app_dir() : res;
}

fs::path log_dir() { return app_dir() / "logs"; }

fs::path data(std::initializer_list<std::string> parts) {
    fs::path p = app_dir();
    for (const auto& part : parts) p /= fs::u8path(part);
    return p;
}

fs::path res(std::initializer_list<std::string> parts) {
    fs::path p = res_dir();
    for (const auto& part : parts) p /= fs::u8path(part);
    std::error_code ec;
    return fs::exists(p, ec) ? p : data(parts);
}

}  // namespace belnox::folders
