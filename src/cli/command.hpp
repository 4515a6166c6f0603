#pragma once
// Sub-commands of `belnox`. Each src/cli/<name>.cpp registers itself:
//
//   static const belnox::cli::Registrar register_market{"market", "市場表を表示する", run_market};
//
// run receives the arguments after the sub-command name (argv[0] is "belnox <name>").

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace belnox::cli {

using Run = std::function<int(std::vector<std::string> args)>;

struct Command {
    std::string help;
    Run run;
};

std::map<std::string, Command>& commands();

struct Registrar {
    Registrar(const std::string& name, const std::string& help, Run run) {
        commands()[name] = Command{help, std::move(run)};
    }
};

}  // namespace belnox::cli
