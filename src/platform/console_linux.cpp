/*
 * Terminals here are already UTF-8, so only reading needs work.
 */
#include "platform/console.hpp"

#include <iostream>

namespace belnox::platform {

void use_utf8_console() {}

std::vector<std::string> utf8_args(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Drops a CR so CRLF input compares the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace belnox::platform
