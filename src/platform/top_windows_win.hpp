#pragma once
// Windows only: walking the top-level windows and reading their class and title, shared by
// the alert-dialog finder and the running-program list so there is one enumerator.

#include "platform/wide_win.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <type_traits>

namespace belnox::platform::win {

inline std::string class_of(HWND w) {
    wchar_t buf[257] = {};
    return narrow(buf, GetClassNameW(w, buf, 257));
}

inline std::string title_of(HWND w) {
    int len = GetWindowTextLengthW(w);
    if (len <= 0) return {};
    std::wstring buf(static_cast<std::size_t>(len) + 1, L'\0');
    return narrow(buf.data(), GetWindowTextW(w, buf.data(), len + 1));
}

template <typename Visit>
BOOL CALLBACK visit_one(HWND w, LPARAM lparam) {
    try {
        (*reinterpret_cast<Visit*>(lparam))(w);
    } catch (...) {
    }
    return TRUE;
}

// Calls visit(HWND) for every top-level window in EnumWindows order. A window whose visit
// throws is left out: nothing may unwind through EnumWindows. False when EnumWindows failed.
template <typename Visit>
bool for_each_top_window(Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    return EnumWindows(visit_one<V>, reinterpret_cast<LPARAM>(&visit)) != FALSE;
}

}  // namespace belnox::platform::win
