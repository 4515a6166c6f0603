#pragma once
// Terms-of-use warnings: settings that come close to what the broker's terms name as
// grounds for withdrawing the API or as prohibited acts. Nothing is forbidden here; each
// warning names its settings key so the pane can show it beside that field.

#include <string>
#include <string_view>
#include <vector>

#include "decision/settings.hpp"

namespace belnox::decision::terms {

inline constexpr std::string_view WARN = "warn";  // a point the terms name directly
inline constexpr std::string_view NOTE = "note";  // worth knowing

inline constexpr std::string_view SOURCE = "theoption 利用規約（2026-10-21 取得）";
// The address of the terms page (shown and opened by the information dialog).
std::string source_url();

struct Warning {
    std::string_view level;
    std::string key;
    std::string message;
    bool operator==(const Warning&) const = default;
};
struct Note {
    std::string_view level;
    std::string heading;
    std::string message;
};
struct FamilyWarning {
    std::string family;
    std::string_view level;
    std::string key;
    std::string message;
};

std::vector<Warning> check(const Record& cfg);
const std::vector<Note>& common();
// Over the enabled families, in name order.
std::vector<FamilyWarning> all_warnings(const Signals& cfgs);

// The command-line listing: source, summary, common notes, closing line.
std::string listing();

}  // namespace belnox::decision::terms
