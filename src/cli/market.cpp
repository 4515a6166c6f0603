// belnox market: the market table (assets per product and duration, closed hours).
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "decision/market.hpp"

namespace {

namespace market = belnox::decision::market;

// Without --rebuild it prints market::listing() and exits 0. With it, market::rebuild() runs,
// every line it returns is printed, and the exit is 0 only when it reports ok.
int run_market(std::vector<std::string> args) {
    CLI::App app{"市場表（商品・満期ごとの銘柄と取引できない時間帯）を表示する", args.at(0)};
    bool rebuild = false;
    app.add_flag("--rebuild", rebuild,
                 "記録ファイル（barscan_*.csv, payscan_*.csv）から belnox_market.json を作り直す");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    if (rebuild) {
        const auto r = market::rebuild();
        for (const auto& line : r.lines) std::cout << line << "\n";
        return r.ok ? 0 : 1;
    }
    std::cout << market::listing();
    return 0;
}

const belnox::cli::Registrar register_market{"market", "市場表を表示する（--rebuild で作り直す）",
                                             run_market};

}  // namespace
