// The record file's statistics and the what-if replay on a record file of 100,000 settled
// trades (200,000 rows, with skips between them): reading and joining, the figures by hour,
// and a replay with hours, a day's loss limit, max_open and the martingale. Each is timed
// as the median of a few runs; nothing is asserted.
//
//   bench_record_stats [--trades 100000] [--runs 5] [--json FILE]
#include "bench/figures.hpp"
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

// A record file as the bridge writes it: a fill and a settlement per trade, every fifth
// signal a skip, a trade a minute from 2026-01-05 on.
std::string record_file(int trades) {
    std::mt19937 rng(7);
    const char* pairs[] = {"USDJPY", "EURJPY", "GBPJPY", "AUDJPY", "NZDJPY"};
    std::string out =
        std::string(UTF8_BOM) + csv_line({"時刻", "環境", "シグナル", "アラート", "契約", "結果",
                                          "遅れ秒", "払い出し", "分岐点%", "金額", "備考"});
    const double start = from_local(2026, 1, 5, 0, 0, 0);
    for (int i = 0; i < trades; ++i) {
        const double t = start + 60.0 * i;
        const std::string pair = pairs[rng() % 5];
        const std::string side = rng() % 2 ? "HIGH" : "LOW";
        const std::string contract = pair + "|FD|15S|HIGHLOW|" + side;
        const std::string when = local_date_iso(t) + "T" + local_hms(t);
        const std::string done = local_date_iso(t + 20) + "T" + local_hms(t + 20);
        const std::string no = std::to_string(300000000 + i);
        if (i % 5 == 0)
            out += csv_line({when, "live", "B0", "B0:" + pair + " High 15sec", "", "skip", "0.40",
                             "", "", "", "同じペアの冷却中（1分）"});
        out += csv_line({when, "live", "B0", "B0:" + pair + " High 15sec", contract, "filled",
                         "0.40", "2.0", "50.0", "1000", "trade=" + no + " close=x 固定"});
        const int r = static_cast<int>(rng() % 100);
        const long long profit = r < 52 ? 1000 : r < 54 ? 0 : -1000;
        out += csv_line({done, "live", "B0", "B0:" + contract, contract, "settled", "", "2.0",
                         "50.0", "1000.0",
                         format("trade=%s %s 損益%+d円 受取%d円", no,
                                profit > 0   ? "勝"
                                : profit < 0 ? "負"
                                             : "返金（同値）",
                                profit, 1000 + profit)});
    }
    return out;
}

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
    if (!write_file_atomic(file, record_file(trades))) return 1;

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
