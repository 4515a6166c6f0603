// The record file's statistics and the what-if replay on a record file of 100,000 settled
// trades (200,000 rows, with skips between them): reading and joining, the figures by hour,
// and a replay with hours, a day's loss limit, max_open and the martingale. Each is timed
// as the median of a few runs; nothing is asserted.
//
//   bench_record_stats [--trades 100000] [--runs 5] [--json FILE]
#include "bench/figures.hpp"
#include "bench/record_file.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/time.hpp"
#include "decision/settings.hpp"
#include "local/history.hpp"
#include "local/replay.hpp"
#include "local/stats.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace belnox;
namespace fs = std::filesystem;
namespace history = local::history;
namespace stats = local::stats;
namespace replay = local::replay;

template <class F>
double median_sec(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return bench::quantile(t, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    int trades = 100000, runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--trades") trades = std::atoi(argv[i + 1]);
        if (k == "--runs") runs = std::atoi(argv[i + 1]);
    }
    const fs::path dir = fs::temp_directory_path() / "belnox-bench-record-stats";
    fs::create_directories(dir);
    const fs::path file = dir / "records2.csv";
    if (!write_file_atomic(file, bench::record_file(trades))) return 1;

    bench::Figures out("record_stats");
    std::vector<stats::Trade> settled;
    const double read = median_sec(
        runs, [&] { settled = stats::settled(history::trades(file, std::string("B0"))); });
    const double figures = median_sec(runs, [&] { (void)stats::report(settled, stats::By::hour); });
    // Where the reading goes: reading and joining the rows, then taking the settled trades.
    const double read_rows =
        median_sec(runs, [&] { (void)history::trades(file, std::string("B0")); });
    out.add({.name = format("stats: read and join %d trades", trades),
             .value = read,
             .unit = "s",
             .note = format("%d settled", static_cast<int>(settled.size()))});
    out.add({.name = "  of which reading and joining the rows", .value = read_rows, .unit = "s"});
    out.add({.name = "stats: read, join and group by hour",
             .value = read + figures,
             .unit = "s",
             .target = "≤ 0.5 s",
             .met = read + figures <= 0.5});

    replay::Plan plan{decision::new_signal("B0"), {}, {}, {}};
    for (const char* s : {"hours=09:00-21:00", "day_max_loss=5000", "max_open=2", "mart_on=true"})
        (void)replay::set(plan, s);
    replay::Result r;
    const double replayed = median_sec(runs, [&] { r = replay::run(settled, plan); });
    out.add({.name = "replay of the read trades",
             .value = replayed,
             .unit = "s",
             .target = "≤ 0.5 s",
             .met = replayed <= 0.5,
             .note = format("%d kept", static_cast<int>(r.kept.size()))});
    fs::remove_all(dir);
    const auto exe_dir = fs::canonical("/proc/self/exe").parent_path().parent_path();
    return out.write(bench::json_path(argc, argv, exe_dir, "record_stats")) ? 0 : 1;
}
