#pragma once
// Command-line parsing shared by the sub-commands.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace belnox::cli {

// Parses `args` (args[0] is "belnox <name>"). Returns the exit code when parsing ends the
// run (0 after help, 2 for bad usage, the message printed), nothing when the command
// should go on.
std::optional<int> parse_args(CLI::App& app, const std::vector<std::string>& args);

}  // namespace belnox::cli
