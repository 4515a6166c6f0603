/*
 * Checks the record-history reader against a fixture CSV and against files written into a
 * temporary directory. It covers reading rows newest first with filters, joining each trade's rows
 * into one entry, summing results with exclusions from a JSON file, formatting a display line, and
 * removing one signal family's older rows with a backup. The fixture is found through
 * BELNOX_TEST_DATA. Files written here go through the same CSV, atomic-write and record helpers
 * the program uses, so what the reader sees matches what the writer produces. The last tests cover
 * names written with a leading apostrophe and rows appended while a removal runs.
 */
#include "local/history.hpp"
#include "bridge/records.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace belnox::local::history {
namespace fs = std::filesystem;
using belnox::testing::TempDir;

namespace {

// The data directory comes from BELNOX_TEST_DATA, which the test run has to set.
fs::path fixture() {
    return fs::path(std::getenv("BELNOX_TEST_DATA")) / "history" / "records_ten.csv";
}

// Returns the first row with that trade number, or nullptr when none has it. The pointer points
// into v and stays valid only while v is alive and unchanged.
const Row* by_trade(const std::vector<Row>& v, const std::string& no) {
    for (const auto& r : v)
        if (r.trade_no == no) return &r;
    return nullptr;
}

}  // namespace

TEST(history, rows_newest_first_with_filters) {
    // With only a path, rows from every family are read.
    auto all = rows(fixture());
    ASSERT_EQ(all.size(), 10u);
    EXPECT_TRUE(all.front().time.starts_with("2026-10-21"));
    // The second argument filters by signal family: nine of the ten rows are Kestrel's, and a
    // family with no rows gives an empty result rather than an error.
    EXPECT_EQ(rows(fixture(), std::string("Kestrel")).size(), 9u);
    EXPECT_TRUE(rows(fixture(), std::string("Nobody")).empty());
    // Rows are newest first, so index 1 is the second-newest row of the file.
    const Row& settled = all[1];
    EXPECT_EQ(settled.result, "settled");
    EXPECT_EQ(settled.profit, 1050);  // "損益+1,050円"
    EXPECT_EQ(settled.trade_no, "299166756");
    EXPECT_EQ(settled.amount, 1000);  // "1000.0"
    EXPECT_EQ(rows(fixture(), {}, 1.0, from_local(2026, 10, 21, 23, 0, 0)).size(), 5u);
    TempDir dir;
    // A missing file reads as no rows instead of throwing.
    EXPECT_TRUE(rows(dir / "missing.csv").empty());
}

TEST(history, trades_join_filled_and_settled_rows) {
    // The nine Kestrel rows join into five entries, one per trade.
    auto t = trades(rows(fixture(), std::string("Kestrel")));
    ASSERT_EQ(t.size(), 5u);
    // A trade with a fill but no settled row is still open; it is newest, so it comes first.
    EXPECT_EQ(t.front().state, "進行中");
    EXPECT_EQ(t.front().trade_no, "299170000");
    const Row* win = by_trade(t, "299166756");
    ASSERT_NE(win, nullptr);
    // The entry takes its time from the fill row and settle_time from the settled row, so both
    // times survive the join.
    EXPECT_EQ(win->time, "2026-10-21T08:49:20");
    EXPECT_EQ(win->settle_time, "2026-10-21T08:49:35");
    EXPECT_EQ(win->delay, 0.39);
    EXPECT_EQ(win->profit, 1050);
    EXPECT_EQ(win->amount, 1000);
    EXPECT_EQ(win->state, "判定済み");
}

// Trades that overlap, a result told twice (after a restart), a fill retried and a result
// first unknown: each trade is one entry where its newest row stands, with the time and
// delay of its fill and the result of the first row that settled it. The record file read
// straight into entries gives the same as its rows joined.
TEST(history, overlapping_trades_join_by_their_own_rows) {
    TempDir dir;
    const auto file = dir / "records2.csv";
    std::string text =
        std::string(UTF8_BOM) + csv_line({"時刻", "環境", "シグナル", "アラート", "契約", "結果",
                                          "遅れ秒", "払い出し", "分岐点%", "金額", "備考"});
    // The amount column is filled only when the contract is non-empty, because *contract is false
    // for "".
    auto row = [&](const char* time, const char* contract, const char* result, const char* delay,
                   const char* note) {
        text += csv_line({time, "live", "Kestrel", "", contract, result, delay, "1.9", "52.6",
                          *contract ? "1000" : "", note});
    };
    const char* LONG = "USDJPY|2026_10_21_01_15_00|15M|HIGHLOW|HIGH";
    const char* SHORT = "EURJPY|FD|15S|HIGHLOW|LOW";
    row("2026-10-21T10:00:00", LONG, "filled", "0.30", "trade=1 close=x 固定");
    // Trade 2's first fill carries no contract or delay, and the retry just after it does. The
    // join keeps the first fill's time but the retry's contract and delay.
    row("2026-10-21T10:00:05", "", "filled", "", "trade=2 close=x 固定");
    row("2026-10-21T10:00:06", SHORT, "filled", "0.50", "trade=2 close=x 再送");
    row("2026-10-21T10:00:20", SHORT, "settled", "", "trade=2 勝 損益+900円 受取1,900円");
    // A skip row has no trade= in its note, so it becomes an entry of its own.
    row("2026-10-21T10:00:25", "", "skip", "", "冷却中");
    row("2026-10-21T10:15:10", LONG, "result_unknown", "", "trade=1 結果を待っています");
    row("2026-10-21T10:15:30", LONG, "settled", "", "trade=1 負 損益-1,000円 受取0円");
    // The repeated settle after a restart must not replace the first one; the note checked below
    // has no restart suffix.
    row("2026-10-21T10:16:00", LONG, "settled", "", "trade=1 負 損益-1,000円 受取0円 再起動後");
    ASSERT_TRUE(write_file_atomic(file, text));

    // Both overloads must agree: the one that joins rows already read and the one that reads the
    // file itself. Entries are ordered by their newest row: trade 1 (last row), then the skip,
    // then trade 2.
    for (const auto& t : {trades(rows(file)), trades(file)}) {
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].trade_no, "1");  // its newest row is the file's last
        EXPECT_EQ(t[1].result, "skip");
        EXPECT_EQ(t[2].trade_no, "2");
        EXPECT_EQ(t[0].time, "2026-10-21T10:00:00");
        EXPECT_EQ(t[0].settle_time, "2026-10-21T10:15:30");
        EXPECT_EQ(t[0].profit, -1000);
        EXPECT_EQ(t[0].note, "trade=1 負 損益-1,000円 受取0円");
        EXPECT_EQ(t[0].delay, 0.30);
        EXPECT_EQ(t[0].state, "判定済み");
        EXPECT_EQ(t[2].time, "2026-10-21T10:00:05");  // the first fill
        EXPECT_EQ(t[2].delay, 0.50);                  // the fill that told its delay
        EXPECT_EQ(t[2].contract, SHORT);
        EXPECT_EQ(t[2].profit, 900);
        EXPECT_EQ(t[1].state, "見送り");
    }
}

// Profit sums the signed results of the four settled trades, 1050 - 1000 - 380 + 0 = -330. The
// open trade counts among trades but not among settled trades.
TEST(history, summary_counts_profit_not_income) {
    auto s = summary(rows(fixture(), std::string("Kestrel")), {});
    EXPECT_EQ(s.count, 5);
    EXPECT_EQ(s.trades, 5);
    EXPECT_EQ(s.settled, 4);
    EXPECT_EQ(s.wins, 1);
    EXPECT_EQ(s.losses, 2);  // -380 with 620 received is a loss
    EXPECT_EQ(s.draws, 1);
    EXPECT_EQ(s.profit, -330);
    EXPECT_EQ(s.staked, 4000);
    EXPECT_EQ(s.delay_median, 0.39);
    EXPECT_EQ(s.delay_max, 0.48);
    // Flint has only a skip, so nothing is settled and nothing is staked.
    auto flint = summary(rows(fixture(), std::string("Flint")), {});
    EXPECT_EQ(flint.settled, 0);
    EXPECT_EQ(flint.skipped, 1);
    EXPECT_EQ(flint.trades, 0);  // a skip is no order
    EXPECT_EQ(flint.profit, 0);
}

// An exclusion counts only with a non-blank reason (a lone space is blank) and a non-empty author.
// Of the three entries written, only the first survives.
TEST(history, exclusions_need_reason_and_author) {
    TempDir dir;
    auto file = dir / "records2_exclude.json";
    EXPECT_TRUE(excluded(file).empty());
    ASSERT_TRUE(write_json_atomic(
        file,
        ordered_json{
            {"exclude",
             {
                 {"299166756",
                  {{"理由", "約定の遅れが異常"}, {"記入者", "yamada"}, {"日付", "2026-10-22"}}},
                 {"299090000", {{"理由", " "}, {"記入者", "yamada"}}},
                 {"299100000", {{"理由", "x"}, {"記入者", ""}}},
             }}}));
    auto ex = excluded(file);
    ASSERT_EQ(ex.size(), 1u);
    auto t = trades(rows(fixture(), std::string("Kestrel")));
    auto s = summary(t, ex);
    EXPECT_EQ(s.wins, 0);
    EXPECT_EQ(s.excluded, 1);
    // Excluding the win takes its 1050 away: -330 - 1050 = -1380.
    EXPECT_EQ(s.profit, -1380);
    ASSERT_EQ(s.excluded_why.size(), 1u);
    EXPECT_EQ(s.excluded_why[0],
              std::make_tuple(std::string("299166756"), std::string("約定の遅れが異常"),
                              std::string("yamada")));
    EXPECT_NE(line(*by_trade(t, "299166756"), ex).find("数えません（約定の遅れが異常）"),
              std::string::npos);
    // A dropped exclusion leaves the trade's line unmarked.
    EXPECT_EQ(line(*by_trade(t, "299090000"), ex).find("数えません"), std::string::npos);
    // A file that is not valid JSON yields no exclusions instead of an exception.
    ASSERT_TRUE(write_file_atomic(file, "{broken"));
    EXPECT_TRUE(excluded(file).empty());
}

TEST(history, line_shows_outcome_stake_payout_delay) {
    auto t = trades(rows(fixture(), std::string("Kestrel")));
    std::string win = line(*by_trade(t, "299166756"), {});
    // A line starts with the entry time shown as month-day and clock time, followed by the
    // contract.
    EXPECT_TRUE(win.starts_with("10-21 08:49:20  USDJPY|FD|15S|HIGHLOW|HIGH"));
    EXPECT_NE(win.find("勝  1,050円"), std::string::npos);
    EXPECT_NE(win.find("1,000円"), std::string::npos);
    EXPECT_NE(win.find("2.05倍"), std::string::npos);
    EXPECT_NE(win.find("0.39秒"), std::string::npos);
    EXPECT_NE(line(*by_trade(t, "299100000"), {}).find("引分   0円"), std::string::npos);
    EXPECT_NE(line(*by_trade(t, "299156510"), {}).find("負 -1,000円"), std::string::npos);
    auto skip = trades(rows(fixture(), std::string("Flint")));
    // The trader reads what happened, not the record file's code.
    EXPECT_NE(line(skip.front(), {}).find("-                                  見送り"),
              std::string::npos);
    // Shown in a monospaced font: won, lost, drawn and open lines keep their columns although
    // 勝, 負, 引分 and 円 are twice as wide as "filled".
    for (const auto& trade : t)
        EXPECT_EQ(display_width(line(trade, {})), display_width(win)) << line(trade, {});
}

// Thursday 2026-10-22 10:00; this week began on Monday the 19th.
const double THURSDAY = from_local(2026, 10, 22, 10, 0, 0);

// Five rows are written last Sunday, A B A C A in that order, and one A row at Monday's first
// second. From Thursday, only the three A rows from before this week are removable.
TEST(history, drop_signal_backs_up_and_keeps_other_families_and_this_weeks_rows) {
    TempDir dir;
    auto file = dir / "records2.csv";
    const double t = THURSDAY;
    const double last_week = from_local(2026, 10, 18, 23, 59, 59);  // Sunday
    for (const char* f : {"A", "B", "A", "C", "A"})
        bridge::rec("practice", {std::string(f) + ":USDJPY High 1min", "", "skip", "x", {}, "", ""},
                    file, last_week);
    // Monday's first second: the day's and week's counters rest on it.
    bridge::rec("practice", {"A:USDJPY High 1min", "", "skip", "x", {}, "", ""}, file,
                from_local(2026, 10, 19, 0, 0, 0));

    // drop_plan only counts: the later drop_signal still removes three rows. kept_from names the
    // day of the first A row that stays.
    DropPlan plan = drop_plan("A", file, t);
    EXPECT_EQ(plan.removed, 3);
    EXPECT_EQ(plan.kept, 1);
    EXPECT_EQ(plan.kept_from, "10/19");
    auto [removed, backup] = drop_signal("A", file, t);
    EXPECT_EQ(removed, 3);
    // The backup's suffix is the given time t, not the current clock, so the name is predictable
    // in the test.
    EXPECT_EQ(fs::path(backup).filename(), "records2.csv.bak_20261022_100000");
    // The backup holds the whole file before removal, the header plus all six rows.
    EXPECT_EQ(parse_csv(read_file(backup).value()).size(), 7u);
    auto left = parse_csv(read_file(file).value());
    ASSERT_EQ(left.size(), 4u);
    // Column 2 holds the signal family; the B, C and this-week A rows stay in their original
    // order.
    EXPECT_EQ(left[0][0], "時刻");
    EXPECT_EQ(left[1][2], "B");
    EXPECT_EQ(left[2][2], "C");
    EXPECT_EQ(left[3][2], "A");
    // The rewrite keeps the UTF-8 byte order mark the writer put at the start.
    EXPECT_TRUE(read_file(file)->starts_with(UTF8_BOM));

    // Nothing left to remove: no backup either.
    EXPECT_EQ(drop_signal("A", file, t), std::make_pair(0LL, std::string()));
    EXPECT_EQ(drop_signal("Z", file, t), std::make_pair(0LL, std::string()));
    EXPECT_EQ(drop_plan("A", file, t).removed, 0);
    auto [b_removed, second] = drop_signal("B", file, t);
    EXPECT_EQ(b_removed, 1);
    EXPECT_NE(second, backup);  // a second removal in the same second keeps the first backup
    EXPECT_EQ(parse_csv(read_file(backup).value()).size(), 7u);
    // Each removal that found rows made its own backup, so two backup files exist.
    int backups = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        backups += e.path().filename().string().starts_with("records2.csv.bak_");
    EXPECT_EQ(backups, 2);
    // A missing file removes nothing and makes no backup.
    EXPECT_EQ(drop_signal("A", dir / "missing.csv", t), std::make_pair(0LL, std::string()));
}

// A family whose name a spreadsheet would take for a formula is written with a leading
// apostrophe; it is deleted by its own name, and no other family with it.
TEST(history, drop_signal_finds_names_the_writer_made_safe_for_a_spreadsheet) {
    TempDir dir;
    auto file = dir / "records2.csv";
    const char* names[] = {"-Fam", "+Fam", "=Fam", "@Fam", "Fam", "'Fam"};
    for (const char* f : names)
        bridge::rec("practice", {std::string(f) + ":USDJPY High 1min", "", "skip", "x", {}, "", ""},
                    file, THURSDAY - 7 * 86400);
    ASSERT_EQ(rows(file).size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        // The family filter matches exactly one row for each name: "Fam", "'Fam" and "=Fam" are
        // told apart.
        EXPECT_EQ(rows(file, std::string(names[i])).size(), 1u);
        auto [removed, backup] = drop_signal(names[i], file, THURSDAY);
        EXPECT_EQ(removed, 1);
        EXPECT_FALSE(backup.empty());
        EXPECT_TRUE(rows(file, std::string(names[i])).empty());
        // Each pass removes one row, so the count falls by one per name.
        EXPECT_EQ(rows(file).size(), std::size(names) - i - 1);
    }
}

// The 200 old rows are eight days old, before the current week. The writer thread appends rows at
// the current time for as long as the removals run.
TEST(history, rows_appended_during_drop_signal_are_never_lost) {
    TempDir dir;
    auto file = dir / "records2.csv";
    for (int i = 0; i < 200; ++i)
        bridge::rec("practice", {"Old:USDJPY High 1min", "", "skip", "x", {}, "", ""}, file,
                    now_epoch() - 8 * 86400);
    std::atomic<bool> go{true};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (go) {
            bridge::rec("practice", {"Keep:USDJPY High 1min", "", "skip", "x", {}, "", ""}, file);
            ++written;
        }
    });
    for (int i = 0; i < 20; ++i) drop_signal("Old", file);
    go = false;
    writer.join();
    // Every append the writer counted must still be in the file, and every old row must be gone.
    EXPECT_EQ(rows(file, std::string("Keep")).size(), static_cast<std::size_t>(written.load()));
    EXPECT_TRUE(rows(file, std::string("Old")).empty());
}

}  // namespace belnox::local::history
