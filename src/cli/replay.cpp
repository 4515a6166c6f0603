// belnox replay: "what if" one family's settled trades had met other settings. Reads the
// record file and the settings store; writes nothing and orders nothing.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "decision/settings.hpp"
#include "local/history.hpp"
#include "local/replay.hpp"
#include "local/stats.hpp"

namespace {

namespace history = belnox::local::history;
namespace replay = belnox::local::replay;
namespace stats = belnox::local::stats;

// Builds a plan from the stored family, or from defaults, and applies each --set to it. It replays
// that family's settled trades separately per environment and prints tables or JSON. Bad settings
// exit 2; everything else exits 0.
int run_replay(std::vector<std::string> args) {
    CLI::App app{"記録した取引を別の設定で再生する（記録は書き換えず、発注もしません）",
                 args.at(0)};
    std::string family, env;
    std::vector<std::string> sets;
    std::optional<double> days, balance;
    bool as_json = false;
    app.add_option("--family", family, "再生するシグナル")->required();
    app.add_option("--set", sets, "変える設定 key=value（何度でも。sides=HIGH で向きを絞る）");
    app.add_option("--env", env, "練習か本番だけ")->check(CLI::IsMember({"practice", "live"}));
    app.add_option("--days", days, "直近この日数だけ")->check(CLI::PositiveNumber);
    app.add_option("--balance", balance, "始めの残高（円）")->check(CLI::PositiveNumber);
    app.add_flag("--json", as_json, "JSON で出す");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;

    const auto cfgs = belnox::decision::load();
    const auto found = cfgs.find(family);
    // A family with no stored settings starts from new_signal(family). --balance, if given, is the
    // starting balance.
    replay::Plan plan{found != cfgs.end() ? found->second : belnox::decision::new_signal(family),
                      {},
                      balance,
                      {}};
    // Settings apply in the order given. The first one replay::set rejects stops the run with exit
    // 2, before any record is read.
    for (const auto& s : sets) {
        if (auto why = replay::set(plan, s)) {
            std::cerr << "★" << *why << "\n";
            return 2;
        }
    }
    // needs() checks the finished plan after all --set values are applied, so a later --set can
    // supply what an earlier one lacked.
    if (auto why = replay::needs(plan)) {
        std::cerr << "★" << *why << "\n";
        return 2;
    }
    // The family's recorded trades, limited to the last --days when given, are reduced by
    // stats::settled using history::excluded().
    const auto trades =
        stats::settled(history::trades(history::records_file(), family, days), history::excluded());
    std::vector<std::pair<std::string, replay::Result>> results;
    // Practice is tried before live, and --env skips the other one. An environment with no trades
    // gets no result, so results may end up empty.
    for (const char* e : {"practice", "live"}) {
        if (!env.empty() && env != e) continue;
        std::vector<stats::Trade> mine;
        for (const auto& t : trades)
            if (t.env == e) mine.push_back(t);
        if (!mine.empty()) results.emplace_back(e, replay::run(mine, plan));
    }
    // JSON output skips the notes about default settings and about no trades.
    if (as_json) {
        std::cout << replay::json(results, plan, family);
        return 0;
    }
    if (found == cfgs.end())
        std::cout << "（" << family
                  << " の設定が保存されていないので、既定の設定から再生します）\n";
    if (results.empty()) std::cout << "■ " << family << " の判定済みの取引がまだありません。\n";
    for (const auto& [e, r] : results) std::cout << replay::table(r, plan, family, e) << "\n";
    return 0;
}

const belnox::cli::Registrar register_replay{
    "replay", "記録した取引を別の設定で再生する（もし…なら）", run_replay};

}  // namespace
