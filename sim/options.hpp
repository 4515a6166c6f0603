#pragma once
// Command-line options of `belnox sim`, shared by the command and the test helper so both
// start the simulator from the same arguments.

#include <string>
#include <vector>

#include "sim/simulator.hpp"

namespace belnox::sim {

struct ParsedOptions {
    Options options;
    int exit_code = -1;  // 0 or more: stop with this code (help shown or arguments refused)
    std::string out;     // help text
    std::string err;     // why the arguments were refused (Japanese)
};

// args[0] is the program name ("belnox sim").
ParsedOptions parse_options(const std::vector<std::string>& args);

// "5,6,7" → {5, 6, 7}; "table" → the market table's closed hours; "" → none. Absent with
// the reason filled in for anything else.
[[nodiscard]] bool parse_hours(const std::string& text, std::vector<int>& hours, std::string& why);

}  // namespace belnox::sim
