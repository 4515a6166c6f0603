#pragma once
// Reading records2.csv for the history view: rows by family and period, the two rows of
// one trade joined into one entry, counts. Its only write is drop_signal, under the same
// lock as the record writer, with a backup first.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace belnox::local::history {

// One CSV row as read, or (with state set) one joined trade entry.
struct Row {
    std::string time;                 // 時刻 (ISO local); for a trade, its entry time when known
    std::string env;                  // 環境: practice or live
    std::string family;               // シグナル
    std::string contract;             // 契約
    std::string result;               // 結果
    std::optional<double> delay;      // 遅れ
    std::optional<double> payout;     // 払い出し
    std::optional<long long> amount;  // 金額
    std::optional<long long> profit;  // 損益 from the note
    std::string trade_no;             // digits after trade= in the note
    std::string note;                 // 備考
    // Trade entries only.
    std::optional<std::string> entry_time, settle_time;
    std::string state;  // 判定済み, 進行中, 見送り; empty for a plain row
};

struct Exclusion {
    std::string reason, author, date;
};
using Exclusions = std::map<std::string, Exclusion>;

struct Summary {
    long long count = 0;    // 件数
    long long trades = 0;   // 取引: entries that are orders placed (filled, open or settled)
    long long settled = 0;  // 判定済み
    long long wins = 0, losses = 0, draws = 0;
    long long profit = 0;  // 損益
    long long staked = 0;  // 購入額
    std::optional<double> delay_median, delay_max;
    long long skipped = 0;   // 見送り
    long long excluded = 0;  // 除外
    std::vector<std::tuple<std::string, std::string, std::string>>
        excluded_why;  // (trade, reason, author)
};

std::filesystem::path records_file();
std::filesystem::path exclude_file();

// Each row of `family` (every family when not given) from `days` before `now` on, oldest
// first, to `take`, then the `unwritten` ones: lines of the record file not written to it
// yet (rows waiting for a file another program holds), read as its last rows. The file is
// read a piece at a time.
void for_each_row(const std::filesystem::path& path, const std::optional<std::string>& family,
                  std::optional<double> days, std::optional<double> now,
                  const std::vector<std::string>& unwritten, const std::function<void(Row&)>& take);
// The same rows, newest first.
std::vector<Row> rows(const std::filesystem::path& path = records_file(),
                      const std::optional<std::string>& family = {},
                      std::optional<double> days = {}, std::optional<double> now = {},
                      const std::vector<std::string>& unwritten = {});
// Joins rows, given oldest first, into entries: the rows of one trade (its fill, its result)
// into one entry, any other row an entry of its own.
class Join {
public:
    void reserve(std::size_t rows);
    void add(Row row);
    // The entries, newest first, each where its trade's newest row stands.
    std::vector<Row> entries() &&;

private:
    std::vector<Row> entries_;
    std::vector<std::size_t> newest_;  // per entry: its newest row (counted from 0)
    std::vector<char> delay_told_;     // per entry: a fill told its delay
    std::unordered_map<std::string, std::size_t> trade_at_;
    std::size_t rows_ = 0;
};

std::vector<Row> trades(std::vector<Row> rows_newest_first);
// The entries of the record file straight from it, without holding its rows (a file of
// 100,000 trades has 200,000).
std::vector<Row> trades(const std::filesystem::path& path,
                        const std::optional<std::string>& family = {},
                        std::optional<double> days = {}, std::optional<double> now = {});
Exclusions excluded(const std::filesystem::path& path = exclude_file());
Summary summary(const std::vector<Row>& rows_or_trades, const Exclusions& ex);
std::string line(const Row& entry, const Exclusions& ex);
// A record file's result code as a trader reads it ("skip" → "見送り"); an unknown code as is.
std::string result_word(const std::string& code);

// What deleting a family's history does: the rows it removes, and the rows it keeps because
// the day's and week's limits and the losing streak are counted from them at every start
// (those from this week's Monday on, `kept_from` "10/19").
struct DropPlan {
    long long removed = 0, kept = 0;
    std::string kept_from;
};
DropPlan drop_plan(const std::string& family, const std::filesystem::path& path = records_file(),
                   std::optional<double> now = {});

// Removes a family's rows but this week's (drop_plan) → (rows removed, backup path). The
// backup is made only when a row is removed; nothing removed gives (0, empty). Throws
// std::runtime_error (Japanese text) when the backup or the rewrite fails; the record file is
// then as before.
std::pair<long long, std::string> drop_signal(const std::string& family,
                                              const std::filesystem::path& path = records_file(),
                                              std::optional<double> now = {});

}  // namespace belnox::local::history
