#pragma once
// Printing status rows (health and connection check) the same way: one line per item with
// its mark, name and summary, then each detail line indented by ten blanks.

#include "common/format.hpp"
#include "common/text.hpp"

#include <ostream>
#include <string>

namespace belnox::cli {

// ○ ok, ▲ warn, ★NG ng, － skip or unknown.
inline std::string mark(const std::string& state) {
    if (state == "ok") return "○";
    if (state == "warn") return "▲";
    if (state == "ng") return "★NG";
    return "－";
}

inline void print_row(std::ostream& out, const std::string& mark, const std::string& name,
                      const std::string& line, const std::string& detail) {
    out << format("  %-4s %-18s %s", mark, name, line) << "\n";
    for (const auto& d : split(detail, '\n')) out << "          " << d << "\n";
}

}  // namespace belnox::cli
