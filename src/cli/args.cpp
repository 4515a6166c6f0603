#include "cli/args.hpp"

namespace belnox::cli {

std::optional<int> parse_args(CLI::App& app, const std::vector<std::string>& args) {
    try {
        // CLI11 takes the arguments in reverse order, without the program name.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend() - (args.empty() ? 0 : 1)));
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return std::nullopt;
}

}  // namespace belnox::cli
