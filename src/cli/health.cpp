// belnox health: the three status lamps of the main window, as they stand for a system
// that is not running (no broker facts), printed with what each one looked at; the record
// file is tried for writing on the spot.
#include "local/health.hpp"
#include "bridge/journal.hpp"
#include "cli/args.hpp"
#include "cli/command.hpp"
#include "cli/status_rows.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/mt4.hpp"
#include "local/history.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

namespace health = belnox::local::health;

int run_health(std::vector<std::string> args) {
    CLI::App app{"状態ランプの中身を表示する", args.front()};
    std::string spool;
    app.add_option("--spool", spool, "受け口のフォルダ（省略時は MT4 の共有フォルダ）");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    std::filesystem::path folder =
        spool.empty() ? belnox::intake::mt4::common_files_dir() : belnox::text_path(spool);
    auto now = belnox::local_time(belnox::now_epoch());
    std::cout << belnox::format("■ 状態 … %02d/%02d %02d:%02d:%02d", now.month, now.day, now.hour,
                                now.minute, now.second)
              << "\n\n";
    // No run to ask here: whether the journal and the record file can be written is tried
    // on the spot.
    auto records = belnox::local::history::records_file();
    health::RunFacts facts;
    facts.journal_error = health::record_problem(belnox::bridge::journal_path_for(records));
    facts.records_waiting = health::record_problem(records);
    for (const auto& r : health::summary(folder, facts))
        belnox::cli::print_row(std::cout, belnox::cli::mark(r.state), r.name, r.line, r.detail);
    return 0;
}

const belnox::cli::Registrar register_health{
    "health", "状態ランプ（theoption・シグナル受信・MT4）の中身を表示する", run_health};

}  // namespace
