#pragma once
// Windows only: UTF-8 (ours) ↔ UTF-16 (the W functions).

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace belnox::platform::win {

// The first n UTF-16 units of s as UTF-8.
inline std::string narrow(const wchar_t* s, int n) {
    if (n <= 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), bytes, nullptr, nullptr);
    return out;
}

inline std::string narrow(const std::wstring& s) {
    return narrow(s.data(), static_cast<int>(
                                std::min<std::size_t>(s.size(), std::numeric_limits<int>::max())));
}

// Text in a code page (UTF-8 by default) as UTF-16; empty for text too long for the API.
inline std::wstring widen(std::string_view s, UINT code_page = CP_UTF8) {
    if (s.empty() || s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    int n = MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

}  // namespace belnox::platform::win
