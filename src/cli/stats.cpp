// belnox stats: the record file's settled trades by hour (Japan time), weekday, pair,
// duration or direction, practice and live apart. Reads only.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "local/history.hpp"
#include "local/stats.hpp"

namespace {

namespace history = belnox::local::history;
namespace stats = belnox::local::stats;

int run_stats(std::vector<std::string> args) {
    CLI::App app{"記録ファイルの成績を時間帯・曜日・通貨ペア・判定時間・向きごとに表示する",
                 args.at(0)};
    std::string family, by = "hour", env;
    std::optional<double> days;
    bool as_json = false, as_csv = false;
    app.add_option("--family", family, "このシグナルだけ（省略時は全部）");
    app.add_option("--days", days, "直近この日数だけ（省略時は全期間）")
        ->check(CLI::PositiveNumber);
    app.add_option("--by", by, "分け方")
        ->check(CLI::IsMember({"hour", "weekday", "pair", "duration", "side"}))
        ->capture_default_str();
    app.add_option("--env", env, "練習か本番だけ")->check(CLI::IsMember({"practice", "live"}));
    auto* j = app.add_flag("--json", as_json, "JSON で出す");
    app.add_flag("--csv", as_csv, "CSV で出す")->excludes(j);
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;

    // The excluded count starts at zero; settled adds to it through the pointer, so the report can
    // say how many trades were left out.
    stats::Scope scope{family, days, 0};
    auto trades =
        stats::settled(history::trades(history::records_file(),
                                       family.empty() ? std::nullopt : std::optional(family), days),
                       history::excluded(), &scope.excluded);
    // The environment filter runs after settled, so trades dropped here are not added to the
    // excluded count.
    if (!env.empty()) std::erase_if(trades, [&](const stats::Trade& t) { return t.env != env; });
    // The dereference relies on the IsMember check on --by, which admits only the five grouping
    // names.
    const stats::By group = *stats::by_named(by);
    const auto reports = stats::report(trades, group);
    // The formats are chosen in this order, and the excludes link between the two flags means at
    // most one of --json and --csv is set.
    if (as_json)
        std::cout << stats::json(reports, group, scope);
    else if (as_csv)
        std::cout << stats::csv(reports, group);
    else
        std::cout << stats::table(reports, group, scope);
    return 0;
}

const belnox::cli::Registrar register_stats{"stats", "記録ファイルの成績（時間帯・曜日・ペア別）",
                                            run_stats};

}  // namespace
