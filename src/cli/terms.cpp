// belnox terms: what the broker's terms of use say about automated trading.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "decision/terms.hpp"

namespace {

int run_terms(std::vector<std::string> args) {
    CLI::App app{"theoption 利用規約のうち自動売買に関わる点と、どなたにも当てはまる注意を表示する",
                 args.at(0)};
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    std::cout << belnox::decision::terms::listing();
    return 0;
}

const belnox::cli::Registrar register_terms{"terms", "利用規約の注意点を表示する", run_terms};

}  // namespace
