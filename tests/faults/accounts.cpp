/*
 * Checks what a run left behind against what must hold: `tally` reads a record CSV once, counting
 * rows per alert text and result and per trade number taken from the note column. `unaccounted`
 * turns that tally, the spool folder and the simulator's request log into one line per broken
 * invariant. `merge_records` joins several record files under a single header so that `tally` can
 * read them as one. `signals_waiting` tells whether any signal file still waits to be handled.
 */
#include "faults/accounts.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "intake/mt4.hpp"

#include <cctype>
#include <map>
#include <set>
#include <system_error>

namespace belnox::testing {
namespace fs = std::filesystem;

namespace {

// The exact first row a record file must have; the checks read columns by position: 3 alert, 4
// contract, 5 result, 9 amount, 10 note.
constexpr const char* HEADER[] = {"時刻",   "環境",     "シグナル", "アラート", "契約", "結果",
                                  "遅れ秒", "払い出し", "分岐点%",  "金額",     "備考"};

// Takes the digits right after the first "trade=" in a note, e.g. "x trade=4711 y" gives "4711";
// with no marker or no digits the key is "", so all such rows share one key.
std::string trade_in(const std::string& note) {
    auto at = note.find("trade=");
    if (at == std::string::npos) return {};
    std::string digits;
    for (std::size_t i = at + 6;
         i < note.size() && std::isdigit(static_cast<unsigned char>(note[i])); ++i)
        digits += note[i];
    return digits;
}

}  // namespace

bool is_result(const std::string& result) {
    return result == "settled" || result == "sold" || result == "result_unknown";
}

// Symlinks named like signals are not counted, since only regular files pass. An iteration error
// ends a loop and counts as nothing waiting there. Each claimed/<owner>/ folder is searched by the
// same function, its own claimed folder included.
bool signals_waiting(const fs::path& spool) {
    std::error_code ec;
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec))
        if (intake::mt4::is_signal_name(path_text(it->path().filename())) &&
            it->symlink_status(ec).type() == fs::file_type::regular)
            return true;
    // A file claimed by a run and not yet handled waits too.
    for (fs::directory_iterator it(spool / "claimed", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && signals_waiting(it->path())) return true;
    return false;
}

// The first file's bytes, header included, become the start; each later file adds only what
// follows its first newline, so a later file without a newline adds nothing. If the first file is
// empty or missing, the next file's header is kept instead. Returns whether the joined file was
// written.
bool merge_records(const std::vector<fs::path>& files, const fs::path& into) {
    std::string all;
    for (const auto& f : files) {
        const std::string bytes = read_file(f).value_or("");
        if (all.empty()) {
            all = bytes;
            continue;
        }
        const auto header_end = bytes.find('\n');
        if (header_end != std::string::npos) all += bytes.substr(header_end + 1);
    }
    return write_file_atomic(into, all);
}

Tally tally(const fs::path& records) {
    Tally t;
    t.table = parse_csv(read_file(records).value_or(""));
    // Row 0 is taken as the header; rows not exactly 11 cells wide are left out of every count,
    // and `unaccounted` reports them separately.
    for (std::size_t i = 1; i < t.table.size(); ++i) {
        const auto& row = t.table[i];
        if (row.size() != 11) continue;
        const std::string alert = plain_cell(row[3]), result = plain_cell(row[5]);
        ++t.by_text[alert][result];
        if (result == "filled") ++t.filled[trade_in(row[10])];
        if (is_result(result)) ++t.results[trade_in(row[10])];
    }
    return t;
}

std::vector<std::string> unaccounted(const fs::path& records, const fs::path& spool,
                                     const std::vector<std::string>& texts,
                                     const std::vector<nlohmann::json>& requests, bool finished,
                                     std::size_t* told_in_doubt) {
    std::vector<std::string> broken;
    std::error_code ec;
    // Any regular file with a signal name still directly in the spool folder means a signal was
    // never taken up.
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec))
        if (intake::mt4::is_signal_name(path_text(it->path().filename())) &&
            it->symlink_status(ec).type() == fs::file_type::regular)
            broken.push_back("left in the spool folder: " + path_text(it->path().filename()));

    const Tally t = tally(records);
    if (t.table.empty() || t.table.front() != CsvRow(std::begin(HEADER), std::end(HEADER)))
        broken.push_back("the record file has no header row");
    // `i` counts rows after the header, so the first data row is row 1.
    for (std::size_t i = 1; i < t.table.size(); ++i)
        if (t.table[i].size() != 11)
            broken.push_back(format("record row %d has %d cells", static_cast<long long>(i),
                                    static_cast<long long>(t.table[i].size())));
    for (const auto& text : texts) {
        auto it = t.by_text.find(text);
        if (it == t.by_text.end()) {
            broken.push_back("no outcome: " + text);
            continue;
        }
        auto n = [&](const char* result) {
            auto f = it->second.find(result);
            return f == it->second.end() ? 0 : f->second;
        };
        if (n("filled") > 1) broken.push_back("filled twice: " + text);
        // "skip" and "paper" count together, because each ends the signal without an order.
        if (n("skip") + n("paper") > 1) broken.push_back("skipped twice: " + text);
        if (n("filled") && n("skip")) broken.push_back("filled and skipped: " + text);
        if (n("retry_timeout") > 1) broken.push_back("timed out twice: " + text);
    }
    // Trade numbers as text, matching the keys `trade_in` gives; a trade line without a number
    // counts as "0".
    std::set<std::string> at_broker;
    for (const auto& line : requests)
        if (line.is_object() && line.value("kind", "") == "trade")
            at_broker.insert(std::to_string(line.value("trade", 0LL)));
    // Orders in doubt that no fill resolved, by contract and amount: the broker may have
    // carried each out while no run could see it (opened and closed while no run of that
    // copy was connected, and too long before the next link for its snapshot to repeat
    // it). Each such row, which says so, tells of at most one position.
    std::map<std::pair<std::string, std::string>, int> in_doubt;
    // Only error rows whose note says the fill is in doubt are counted, and none of them when the
    // same alert also has a filled row. Contract and amount are kept as the cell texts.
    for (std::size_t i = 1; i < t.table.size(); ++i) {
        const auto& row = t.table[i];
        if (row.size() != 11 || plain_cell(row[5]) != "error" ||
            plain_cell(row[10]).find("約定したか分かりません") == std::string::npos)
            continue;
        auto res = t.by_text.find(plain_cell(row[3]));
        if (res != t.by_text.end() && res->second.count("filled")) continue;
        ++in_doubt[{plain_cell(row[4]), plain_cell(row[9])}];
    }
    // Built from the same trade lines as `at_broker`, so every trade looked up below has an entry;
    // a repeated trade number keeps its last line.
    std::map<std::string, std::pair<std::string, std::string>> what;  // trade → (contract, amount)
    for (const auto& line : requests)
        if (line.is_object() && line.value("kind", "") == "trade")
            what[std::to_string(line.value("trade", 0LL))] = {
                line.value("contract", ""), std::to_string(line.value("amount", 0LL))};
    // An unfilled position uses up one in-doubt row with the same contract and amount text: two
    // such rows for ("EURJPY|FD|15S|HIGHLOW|HIGH", "1000") explain two positions, and a third is
    // reported.
    for (const auto& trade : at_broker) {
        if (t.filled.count(trade)) continue;
        if (auto d = in_doubt.find(what[trade]); d != in_doubt.end() && d->second > 0) {
            --d->second;
            if (told_in_doubt) ++*told_in_doubt;
            continue;
        }
        broken.push_back("a position no row explains: trade=" + trade);
    }
    for (const auto& [trade, n] : t.filled) {
        if (!at_broker.count(trade))
            broken.push_back("a fill the broker never made: trade=" + trade);
        if (n > 1) broken.push_back("one trade filled twice: trade=" + trade);
        auto res = t.results.find(trade);
        if (res == t.results.end()) {
            // With `finished` false, a fill may still be waiting for its result, so it is not
            // reported.
            if (finished) broken.push_back("a fill without its result: trade=" + trade);
        } else if (res->second > 1) {
            broken.push_back("a trade with two results: trade=" + trade);
        }
    }
    return broken;
}

}  // namespace belnox::testing
