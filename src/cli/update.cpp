// belnox update [--check]: the program's version and, on request, the update feed.
#include "cli/args.hpp"
#include "cli/command.hpp"
#include "local/updates.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

namespace up = belnox::local::updates;

int run_update(std::vector<std::string> args) {
    CLI::App app{"版を調べる", args.front()};
    bool check = false;
    app.add_flag("--check", check, "配信されている版を調べる");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    if (!check) {
        std::cout << "BELNOX " << up::disp() << "（" << up::BUILT << "）\n";
        return 0;
    }
    auto r = up::check(true);
    std::cout << "  いまの版 … " << up::disp() << "（" << up::BUILT << "）\n";
    std::cout << "  調べた結果 … " << r.why << "\n";
    if (r.feed) {
        auto v = r.feed->find("version");
        std::cout << "  配信の版 … "
                  << (v != r.feed->end() && v->is_string() ? v->get<std::string>() : "?") << "\n";
    }
    return 0;
}

const belnox::cli::Registrar register_update{"update", "版と更新の有無を表示する（--check）",
                                             run_update};

}  // namespace
