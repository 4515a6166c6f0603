#pragma once
// printf-style messages. Our texts are printf formats with one extra conversion: %r writes
// the value between single quotes ("%r" of abc → 'abc'). Everything else is fmt::sprintf.
//
//   belnox::format("★形が違います: %r", text)   →  "★形が違います: 'Kestrel:…'"

#include <fmt/printf.h>

#include <string>
#include <string_view>

namespace belnox {

// Rewrites %r to '%s', leaving "%%" alone.
std::string expand_r(std::string_view fmt);

// The formatting itself, compiled once; format() only packs its arguments.
std::string vformat(std::string_view fmt, fmt::printf_args args);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
    return vformat(fmt, fmt::make_printf_args(args...));
}

}  // namespace belnox
