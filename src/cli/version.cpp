// belnox version: prints the program version.
#include "cli/command.hpp"

#include <iostream>

namespace {

int run_version(std::vector<std::string>) {
    std::cout << "BELNOX " << BELNOX_VERSION << "\n";
    return 0;
}

const belnox::cli::Registrar reg{"version", "版を表示する", run_version};

}  // namespace
