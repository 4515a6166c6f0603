// belnox update [--check | --install]: the program's version and, on request, the update
// feed; --install runs the whole update the window runs (download, fingerprint and
// signature, installation) without asking.
#include "cli/args.hpp"
#include "cli/command.hpp"
#include "local/updates.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

namespace up = belnox::local::updates;

int run_update(std::vector<std::string> args) {
    CLI::App app{"版を調べる", args.front()};
    bool check = false, install = false;
    app.add_flag("--check", check, "配信されている版を調べる");
    app.add_flag("--install", install, "新しい版があれば取り込んで入れ替える")->excludes("--check");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    if (!check && !install) {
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
    if (!install || !r.newer || !r.feed) return 0;
    auto applied = up::install(*r.feed);
    std::cout << "  更新 … " << applied.why << "\n";
    if (!applied.ok) return 1;
    std::cout << "  BELNOX を再起動してください。\n";
    return 0;
}

const belnox::cli::Registrar register_update{
    "update", "版と更新の有無を表示する（--check）、更新する（--install）", run_update};

}  // namespace
