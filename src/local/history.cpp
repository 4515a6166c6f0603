/*
 * Reads the CSV record file into rows, folds each trade's rows into one entry, sums entries into
 * statistics, formats them as fixed-width lines and removes a family's older rows. for_each_row is
 * the one reader: it maps columns by header name, filters by family and age and hands each row to
 * a callback. rows collects those callbacks newest first, while Join takes them oldest first. Join
 * keeps one entry per trade number, or per row without one, and entries() finishes and orders
 * them; summary and line then apply the exclusions that excluded reads. drop_plan previews a
 * removal, and drop_signal performs it under the record writer's file lock, keeping this week's
 * rows.
 */
#include "local/history.hpp"

#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/stake.hpp"
#include "platform/file_lock.hpp"
#include "platform/large_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace belnox::local::history {
namespace fs = std::filesystem;
namespace {

std::optional<double> real(const std::string& s) { return parse_number(s); }

std::optional<long long> whole(std::string s) {
    // Commas are dropped before parsing, and the value is truncated toward zero: "1,234.9" gives
    // 1234 and "-2.5" gives -2.
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    auto v = parse_number(s);
    if (!v) return std::nullopt;
    return static_cast<long long>(std::trunc(*v));
}

// "損益-1,000円" in a note → -1000.
std::optional<long long> profit_of(std::string_view note) {
    static constexpr std::string_view MARK = "損益", YEN = "円";
    // Each occurrence of the mark is tried in turn, so a mark not followed by digits and 円 (as in
    // "損益なし") is passed over for a later one.
    for (auto at = note.find(MARK); at != std::string_view::npos; at = note.find(MARK, at + 1)) {
        auto rest = note.substr(at + MARK.size());
        const bool minus = rest.starts_with('-');
        if (minus || rest.starts_with('+')) rest.remove_prefix(1);
        // Takes digits and commas up to the first other byte; they must be followed directly by 円.
        const auto digits = rest.substr(0, rest.find_first_not_of("0123456789,"));
        if (digits.empty() || !rest.substr(digits.size()).starts_with(YEN)) continue;
        auto v = whole(std::string(digits));
        if (!v) continue;
        return minus ? -*v : *v;
    }
    return std::nullopt;
}

std::string trade_no_of(const std::string& note) {
    // Only the digits right after the first "trade=" count: "trade=42;x" gives "42". A note
    // without it, or with no digit after it, gives an empty trade number.
    auto at = note.find("trade=");
    if (at == std::string::npos) return {};
    std::string digits;
    for (std::size_t i = at + 6; i < note.size() && note[i] >= '0' && note[i] <= '9'; ++i)
        digits += note[i];
    return digits;
}

// Row times and cut-off texts are both compared as text, so the comparison orders by time only
// while the file's times keep this same form.
std::string iso_local(double t) { return local_date_iso(t) + "T" + local_hms(t); }

// Pads by characters, as the history list is shown in a fixed-width font.
// Padded to columns, not characters: the list is shown in a monospaced font, where 勝 and 円
// take two columns each.
std::string pad_right(const std::string& s, std::size_t width) {
    // Text already at or over the width is returned whole, so a long cell shifts the columns after
    // it instead of being cut.
    auto n = display_width(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}
std::string pad_left(const std::string& s, std::size_t width) {
    auto n = display_width(s);
    return n >= width ? s : std::string(width - n, ' ') + s;
}

std::string cut_chars(const std::string& s, std::size_t from, std::size_t to) {
    // Works on code points, not bytes, so the cut never splits a multibyte character. A from past
    // the end gives empty, and to is clamped to the length.
    auto u = to_u32(s);
    if (from >= u.size()) return {};
    return to_utf8(std::u32string_view(u).substr(from, std::min(to, u.size()) - from));
}

}  // namespace

fs::path records_file() { return folders::data({"records2.csv"}); }
fs::path exclude_file() { return folders::data({"records2_exclude.json"}); }

void for_each_row(const fs::path& path, const std::optional<std::string>& family,
                  std::optional<double> days, std::optional<double> now,
                  const std::vector<std::string>& unwritten,
                  const std::function<void(Row&)>& take) {
    std::string cut;
    // cut is the local time days before now, so days 7 keeps rows from exactly a week ago on. It
    // is left empty when days is absent, which keeps every time.
    if (days) cut = iso_local(now.value_or(now_epoch()) - *days * 86400.0);
    // The columns by name, from the header (the file's first row).
    enum Column { TIME, FAMILY, ENV, CONTRACT, RESULT, DELAY, PAYOUT, AMOUNT, NOTE, COLUMNS };
    static constexpr std::array<std::string_view, COLUMNS> NAMES = {
        "時刻", "シグナル", "環境", "契約", "結果", "遅れ秒", "払い出し", "金額", "備考"};
    // Column positions are filled from the first row read. A name missing from the header maps to
    // npos, which col turns into an empty cell.
    std::optional<std::array<std::size_t, COLUMNS>> at;
    auto read = [&](const CsvFields& r) {
        if (!at) {
            at.emplace();
            for (std::size_t c = 0; c < COLUMNS; ++c) {
                const auto it = std::find(r.begin(), r.end(), NAMES[c]);
                (*at)[c] =
                    it == r.end() ? std::string::npos : static_cast<std::size_t>(it - r.begin());
            }
            // The header row itself is never handed to take.
            return;
        }
        // Cells the writer made safe for a spreadsheet read back as they were.
        auto col = [&](Column c) -> std::string {
            const auto i = (*at)[c];
            return i < r.size() ? plain_cell(r[i]) : std::string();
        };
        Row row;
        row.family = col(FAMILY);
        // The family filter runs before any other cell is read, and the time filter after it
        // compares text with cut.
        if (family && row.family != *family) return;
        row.time = col(TIME);
        if (!cut.empty() && row.time < cut) return;
        row.env = col(ENV);
        row.contract = col(CONTRACT);
        row.result = col(RESULT);
        row.delay = real(col(DELAY));
        row.payout = real(col(PAYOUT));
        row.amount = whole(col(AMOUNT));
        row.note = col(NOTE);
        // The profit and the trade number are found only in the note.
        row.profit = profit_of(row.note);
        row.trade_no = trade_no_of(row.note);
        // take gets a mutable row, so the callback may move from it.
        take(row);
    };
    try {
        for_each_csv_file_row(path, read);
        // Rows not yet in the file are read with the file's header. If no header was read, they
        // are not read at all.
        if (at)
            for (const auto& line : unwritten) for_each_csv_row(line, read);
    } catch (...) {
        // keep what was read
    }
}

std::vector<Row> rows(const fs::path& path, const std::optional<std::string>& family,
                      std::optional<double> days, std::optional<double> now,
                      const std::vector<std::string>& unwritten) {
    std::vector<Row> out;
    for_each_row(path, family, days, now, unwritten,
                 [&](Row& row) { out.push_back(std::move(row)); });
    // The file is read in order, so reversing puts its last row first.
    std::reverse(out.begin(), out.end());
    return out;
}

void Join::reserve(std::size_t rows) {
    // Reserves for one entry per row, the most that add can produce.
    platform::reserve_large(entries_, rows);
    newest_.reserve(rows);
    delay_told_.reserve(rows);
    trade_at_.reserve(rows);
}

void Join::add(Row r) {
    // n is the row's sequence number. newest_ keeps it per entry so that entries() can order by
    // each entry's latest row.
    const std::size_t n = rows_++;
    if (r.trade_no.empty()) {
        // A row without a trade number is an entry of its own: filled shows as in progress,
        // anything else as skipped.
        r.state = r.result == "filled" ? "進行中" : "見送り";
        entries_.push_back(std::move(r));
        newest_.push_back(n);
        delay_told_.resize(entries_.size());
        return;
    }
    // The first row of a trade number creates an empty entry; later rows with the same number
    // update that entry.
    auto [it, fresh] = trade_at_.try_emplace(r.trade_no, entries_.size());
    if (fresh) {
        entries_.emplace_back();
        newest_.push_back(n);
        delay_told_.resize(entries_.size());
    }
    const std::size_t i = it->second;
    Row& e = entries_[i];
    newest_[i] = n;
    const bool filled = r.result == "filled";
    // A trade sold early settles with its sold row.
    const bool settles = r.result == "settled" || r.result == "sold";
    // What the trade's newest row says, unless an earlier row said it for good: the result
    // and note of the first row that settles it, the time of its first fill, the delay of the
    // first fill that tells one.
    if (!e.settle_time) {
        // E.g. rows filled, then settled with 損益+500円, then a later row: profit stays 500 and the
        // note stays the settled row's.
        e.profit = r.profit;
        e.note = std::move(r.note);
        if (settles) e.settle_time = r.time;
    }
    if (filled && !e.entry_time) e.entry_time = r.time;
    if (!delay_told_[i]) {
        // The delay follows each row until a filled row carrying a delay arrives; that one fixes
        // it.
        e.delay = r.delay;
        delay_told_[i] = filled && r.delay;
    }
    // Contract, payout and amount keep their last known value when a later row leaves them empty.
    // The fields below always take the newest row's.
    if (!r.contract.empty()) e.contract = std::move(r.contract);
    if (r.payout) e.payout = r.payout;
    if (r.amount) e.amount = r.amount;
    e.time = std::move(r.time);
    e.env = std::move(r.env);
    e.family = std::move(r.family);
    e.result = std::move(r.result);
    e.trade_no = std::move(r.trade_no);
}

// Callable only on an rvalue: it moves the entries out, leaving the Join spent.
std::vector<Row> Join::entries() && {
    for (auto& e : entries_) {
        if (e.trade_no.empty()) continue;
        // A trade is shown at the time of its first fill when it had one. It counts as settled
        // (判定済み) only when some row gave a profit.
        if (e.entry_time) e.time = *e.entry_time;
        e.state = e.profit ? "判定済み" : "進行中";
    }
    // Newest first, each entry where its newest row stands: the order of the entries' first
    // rows, unless a trade settled after later ones began.
    if (std::is_sorted(newest_.begin(), newest_.end())) {
        std::reverse(entries_.begin(), entries_.end());
        return std::move(entries_);
    }
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Otherwise entries are ordered by latest row, newest first. E.g. entry A with rows 0 and 3, B
    // with row 1 and C with row 2 give newest_ 3, 1, 2 and the order A, C, B.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return newest_[a] > newest_[b]; });
    std::vector<Row> out;
    out.reserve(order.size());
    for (auto i : order) out.push_back(std::move(entries_[i]));
    return out;
}

std::vector<Row> trades(std::vector<Row> newest_first) {
    Join join;
    join.reserve(newest_first.size());
    // The input is newest first and add needs oldest first, so it is walked backwards.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) join.add(std::move(*it));
    return std::move(join).entries();
}

std::vector<Row> trades(const fs::path& path, const std::optional<std::string>& family,
                        std::optional<double> days, std::optional<double> now) {
    Join join;
    // Room for as many rows as the file could hold: only what is filled is ever touched.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) join.reserve(static_cast<std::size_t>(size / 64));
    for_each_row(path, family, days, now, {}, [&](Row& row) { join.add(std::move(row)); });
    return std::move(join).entries();
}

Exclusions excluded(const fs::path& path) {
    Exclusions out;
    try {
        auto doc = read_json(path);
        // Expects an object under "exclude" that maps trade numbers to objects holding 理由, 記入者 and
        // 日付. Any other shape gives no exclusions, and entries that are not objects are skipped.
        if (!doc || !doc->is_object()) return {};
        auto it = doc->find("exclude");
        if (it == doc->end() || !it->is_object()) return {};
        for (const auto& item : it->items()) {
            // Not a structured binding: clang before 16 cannot capture one in the lambda.
            const auto& entry = item.value();
            if (!entry.is_object()) continue;
            auto text = [&](const char* k) {
                auto f = entry.find(k);
                return f != entry.end() && f->is_string() ? trim(f->get<std::string>())
                                                          : std::string();
            };
            Exclusion e{text("理由"), text("記入者"), text("日付")};
            // An entry is kept only with both a reason and an author after trimming.
            if (!e.reason.empty() && !e.author.empty()) out[item.key()] = e;
        }
    } catch (...) {
        // Any exception while reading drops even the entries already gathered.
        return {};
    }
    return out;
}

Summary summary(const std::vector<Row>& given, const Exclusions& ex) {
    std::vector<Row> entries =
        !given.empty() && given.front().state.empty() ? trades(given) : given;
    Summary s;
    std::vector<double> delays;
    for (const Row& e : entries) {
        if (!e.trade_no.empty()) {
            // Excluded trades count only in excluded and excluded_why, not in any total. Rows
            // without a trade number cannot be excluded.
            if (auto it = ex.find(e.trade_no); it != ex.end()) {
                ++s.excluded;
                s.excluded_why.emplace_back(e.trade_no, it->second.reason, it->second.author);
                continue;
            }
        }
        ++s.count;
        if (e.state != "見送り") ++s.trades;
        if (e.profit) {
            ++s.settled;
            if (*e.profit > 0)
                ++s.wins;
            else if (*e.profit < 0)
                ++s.losses;
            else
                ++s.draws;
            s.profit += *e.profit;
            // Stakes are summed only over settled entries, with a missing amount as 0, so profit
            // and stake cover the same entries.
            s.staked += e.amount.value_or(0);
        }
        if (e.delay) delays.push_back(*e.delay);
        if (e.result == "skip" || e.result == "見送り") ++s.skipped;
    }
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        // For an even count this takes the upper middle value: delays 1, 2, 3, 4 give 3.
        s.delay_median = delays[delays.size() / 2];
        s.delay_max = delays.back();
    }
    return s;
}

std::string result_word(const std::string& code) {
    static const std::map<std::string, std::string> WORDS = {
        {"skip", "見送り"},
        {"paper", "記録のみ"},
        {"filled", "進行中"},
        {"limit_to_market", "成行で発注"},
        {"retry_timeout", "時間切れ"},
        {"fatal", "停止"},
        {"error", "失敗"},
        {"sell_利確", "利確で売却"},
        {"sell_損切", "損切で売却"},
        {"sell_error", "売却失敗"},
        {"result_unknown", "結果不明"},
        {"settled", "判定済み"},
        {"sold", "売却済み"},
    };
    auto it = WORDS.find(code);
    // Unknown codes are shown as they are.
    return it == WORDS.end() ? code : it->second;
}

std::string line(const Row& e, const Exclusions& ex) {
    // Characters 5 to 18 of "YYYY-MM-DDTHH:MM:SS" give "MM-DDTHH:MM:SS", which reads "MM-DD
    // HH:MM:SS" once T is replaced.
    std::string when = cut_chars(e.time, 5, 19);
    std::replace(when.begin(), when.end(), 'T', ' ');
    std::string result;
    // A profit decides the result column ahead of the result code, and a profit of zero is a draw.
    if (!e.profit)
        result = pad_right(result_word(e.result), 10);
    else if (*e.profit > 0)
        result = "勝 " + pad_left(yen(*e.profit), 6) + "円";
    else if (*e.profit < 0)
        result = "負 " + pad_left(yen(*e.profit), 6) + "円";
    else
        result = "引分   0円";
    // A zero stake shows as a dash, like a missing one.
    std::string stake = e.amount && *e.amount != 0 ? yen(*e.amount) + "円" : "-";
    std::string payout = e.payout ? format("%.2f倍", *e.payout) : "-";
    std::string delay = e.delay ? format("%.2f秒", *e.delay) : "-";
    std::string out = when + "  " + pad_right(e.contract.empty() ? "-" : e.contract, 34) + " " +
                      pad_right(result, 12) + " " + pad_left(stake, 8) + " " + pad_left(payout, 8) +
                      " " + pad_left(delay, 7);
    if (!e.trade_no.empty()) {
        // Excluded trades are still listed, with the first 40 characters of the reason added.
        if (auto it = ex.find(e.trade_no); it != ex.end())
            out += format("  ← 数えません（%s）", cut_chars(it->second.reason, 0, 40));
    }
    return out;
}

namespace {

// The time text from which rows stay: this week's, which the counters are rebuilt from.
std::string kept_since(double now) { return iso_local(decision::week_start(now)); }

}  // namespace

DropPlan drop_plan(const std::string& family, const fs::path& path, std::optional<double> now) {
    const double t = now.value_or(now_epoch());
    const std::string since = kept_since(t);
    DropPlan plan;
    // kept_from is the week's start as month/day without zero padding.
    const LocalTime from = local_time(decision::week_start(t));
    plan.kept_from = format("%d/%d", from.month, from.day);
    // Only a preview: each of the family's rows is counted as kept or removed by the same text
    // comparison drop_signal uses, and nothing is written.
    for (const auto& row : rows(path, family)) ++(row.time >= since ? plan.kept : plan.removed);
    return plan;
}

std::pair<long long, std::string> drop_signal(const std::string& family, const fs::path& path,
                                              std::optional<double> now) {
    // The same lock as the record writer: no row appended meanwhile can be lost.
    platform::FileLock lock(platform::lock_path_for(path));
    std::error_code ec;
    // A missing file removes nothing and gives no backup path.
    if (!fs::exists(path, ec)) return {0, {}};

    const double t = now.value_or(now_epoch());
    auto bytes = read_file(path);
    // An unreadable file throws instead of being treated as empty.
    if (!bytes) throw std::runtime_error("記録ファイルを読めませんでした");
    auto table = parse_csv(*bytes);
    if (table.empty()) return {0, {}};
    const CsvRow& header = table.front();
    // Cells are compared as the reader gives them: a name the writer made safe for a
    // spreadsheet ('-Fam) is the family -Fam.
    auto cell = [&](const CsvRow& r, const char* name) -> std::string {
        // Each cell looks its column up by name in the header; a missing column gives an empty
        // cell.
        auto it = std::find(header.begin(), header.end(), name);
        auto i = static_cast<std::size_t>(it - header.begin());
        return it != header.end() && i < r.size() ? plain_cell(r[i]) : std::string();
    };
    const std::string since = kept_since(t);
    // The rebuilt file starts with the BOM and the original header, followed by every kept row in
    // order.
    std::string out = std::string(UTF8_BOM) + csv_line(header);
    long long removed = 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        // Only this family's rows from before the start of this week are removed; other families
        // and this week's rows stay.
        if (cell(table[i], "シグナル") == family && cell(table[i], "時刻") < since) {
            ++removed;
            continue;
        }
        out += csv_line(table[i]);
    }
    // With nothing to remove, the file is left untouched and no backup is made.
    if (removed == 0) return {0, {}};

    auto lt = local_time(t);
    std::string stamp = format("%04d%02d%02d_%02d%02d%02d", lt.year, lt.month, lt.day, lt.hour,
                               lt.minute, lt.second);
    // The backup sits beside the file, named after the local time to the second.
    fs::path backup = path.string() + ".bak_" + stamp;
    // Two removals within one second must not overwrite the first, fuller backup.
    for (int n = 2; fs::exists(backup, ec); ++n)
        backup = path.string() + ".bak_" + stamp + "_" + std::to_string(n);
    // The backup is made before the rewrite, so a failed copy throws with the file unchanged.
    fs::copy_file(path, backup, ec);
    if (ec) throw std::runtime_error(format("控えを作れませんでした: %s", ec.message()));
    // The backup keeps the original's modification time; errors here are ignored.
    fs::last_write_time(backup, fs::last_write_time(path, ec), ec);
    // A failed rewrite throws after the backup already exists.
    if (!write_file_atomic(path, out))
        throw std::runtime_error("記録ファイルを書き換えられませんでした");
    // Returns the number of rows removed and the backup's path.
    return {removed, backup.string()};
}

}  // namespace belnox::local::history
