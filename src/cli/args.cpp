#include "cli/args.hpp"

namespace belnox::cli {

std::optional<int> parse_args(CLI::App& app, const std::vector<std::string>& args) {
    try {
        // CLI11 takes the arguments in reverse order, without the program name.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend() - (args.empty() ? 0 : 1)));
    } catch (const CLI::ParseError& e) {
        // Help asked for ends the run as done; every other parsing error is bad usage, with
        // one exit code for every command: 0 done, 1 refused or failed, 2 bad usage.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return std::nullopt;
}

}  // namespace belnox::cli
