/*
 * Builds, in memory, a CSV text of made-up trade records for the benchmarks: a BOM and a header
 * row, then for each trade an optional skip row, a filled row and a settled row. A fixed-seed
 * generator picks the pair, the side and the outcome, so the same trade count always yields the
 * same text.
 */
#pragma once
// A record file of many trades for the statistics benchmarks.

#include "common/csv.hpp"
#include "common/format.hpp"
#include "common/time.hpp"

#include <random>
#include <string>

namespace belnox::bench {

// A record file as the bridge writes it: a fill and a settlement per trade, every fifth
// signal a skip, a trade a minute from 2026-01-05 on.
inline std::string record_file(int trades) {
    // The fixed seed gives every run identical data to time.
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
        // The settled row is stamped 20 s after the fill.
        const std::string done = local_date_iso(t + 20) + "T" + local_hms(t + 20);
        // The same number goes into both rows' trade= note, which joins a fill to its settlement.
        const std::string no = std::to_string(300000000 + i);
        // Skips come before trades 0, 5, 10…, so 100 trades give 20 skips and 220 data rows.
        if (i % 5 == 0)
            out += csv_line({when, "live", "B0", "B0:" + pair + " High 15sec", "", "skip", "0.40",
                             "", "", "", "同じペアの冷却中（1分）"});
        out += csv_line({when, "live", "B0", "B0:" + pair + " High 15sec", contract, "filled",
                         "0.40", "2.0", "50.0", "1000", "trade=" + no + " close=x 固定"});
        const int r = static_cast<int>(rng() % 100);
        // With r in 0–99, 0–51 wins, 52–53 is a refund and 54–99 loses; r=53 gives profit 0 and
        // receives 1000.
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

}  // namespace belnox::bench
