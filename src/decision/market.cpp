/*
 * Builds and serves the table of assets offered for each product and duration. A built-in table is
 * merged with an optional JSON override file, and the result is cached as a shared, read-only
 * snapshot behind a mutex. products(), durations(), assets() and listing() all read through
 * table(). rebuild() scans the recorder CSV files, collects assets from the contract column,
 * writes the override file atomically and then drops the cache, so the next table() call reads the
 * new file. The hours helpers derive the default trading-hours spec from CLOSED_HOURS.
 */
#include "decision/market.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "common/csv.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

namespace belnox::decision::market {

// listing() prints this under the line of closed hours.
const std::string_view CLOSED_WHY =
    "2026-10-21 の実測で、契約は 05:00:00 で途切れ 08:05:00 に再開しました（日本時間）。"
    "平日1日ぶんの観測です。";

namespace {

using Assets = std::vector<std::string>;

// Function-local statics are built once, on first call, with thread-safe initialisation, and are
// returned by reference, so callers that assign one get their own copy.
const Assets& short_group() {
    static const Assets g = {"AUDJPY", "AUDUSD", "BTCJPY", "ETHJPY", "ETHUSD", "EURJPY",
                             "EURUSD", "GBPJPY", "NZDJPY", "USDJPY", "XBTUSD"};
    return g;
}
const Assets& currencies() {
    static const Assets g = {"AUDJPY", "AUDUSD", "CADJPY", "CHFJPY", "EURAUD", "EURGBP",
                             "EURJPY", "EURUSD", "GBPAUD", "GBPJPY", "GBPUSD", "NZDJPY",
                             "NZDUSD", "USDCAD", "USDCHF", "USDJPY"};
    return g;
}
const Assets& crypto() {
    static const Assets g = {"BTCJPY", "ETHJPY", "ETHUSD", "XBTUSD"};
    return g;
}
// Sorted after the append so that the list stays in order whatever currencies() holds.
const Assets& currencies_gold() {
    static const Assets g = [] {
        Assets a = currencies();
        a.push_back("XAUUSD");
        std::sort(a.begin(), a.end());
        return a;
    }();
    return g;
}

// Adds assets to table[product][duration], upper-casing the keys and skipping empty and
// known names. Lists are sorted afterwards by sort_lists().
void add_assets(Table& t, std::string_view product, std::string_view duration,
                const std::vector<std::string>& names) {
    // operator[] creates missing product and duration entries, so even an empty names list leaves
    // an entry. Keys are upper-cased so that an override written as "highlow" merges into
    // "HIGHLOW", but asset names are kept as written.
    auto& list = t[upper_ascii(product)][upper_ascii(duration)];
    for (const auto& a : names) {
        // The duplicate check also sees assets added earlier in this same call, so repeats inside
        // names are dropped as well.
        if (a.empty() || std::find(list.begin(), list.end(), a) != list.end()) continue;
        list.push_back(a);
    }
}

// Goes through add_assets, so every merge upper-cases keys and removes duplicates in the same way.
void merge(Table& into, const Table& from) {
    for (const auto& [product, durs] : from)
        for (const auto& [duration, names] : durs) add_assets(into, product, duration, names);
}

void sort_lists(Table& t) {
    for (auto& [product, durs] : t)
        for (auto& [duration, names] : durs) std::sort(names.begin(), names.end());
}

// The `table` member of an override file; absent when any part of it has the wrong shape,
// so that a damaged file is ignored as a whole rather than half-applied.
std::optional<Table> read_override(const std::filesystem::path& file) {
    // A document that is missing, unreadable or not an object gives nullopt, and merged() then
    // uses the built-in table alone.
    auto doc = read_json(file);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("table");
    if (it == doc->end() || !it->is_object()) return std::nullopt;
    Table t;
    // Any element of the wrong type returns at once, discarding everything collected so far.
    for (const auto& [product, durs] : it->items()) {
        if (!durs.is_object()) return std::nullopt;
        for (const auto& [duration, names] : durs.items()) {
            if (!names.is_array()) return std::nullopt;
            Assets list;
            for (const auto& n : names) {
                if (!n.is_string()) return std::nullopt;
                list.push_back(n.get<std::string>());
            }
            // Keys are stored as written here; upper-casing happens later, when merged() passes
            // this table through add_assets.
            auto& slot = t[product][duration];
            slot.insert(slot.end(), list.begin(), list.end());
        }
    }
    return t;
}

// Guarded by cache_mutex. table() hands out copies of the shared_ptr, so when rebuild() resets the
// cache only the cache's reference is dropped, and readers holding a snapshot keep it alive.
std::mutex cache_mutex;
std::shared_ptr<const Table> cache;

// The same folder that rebuild() writes to when it is given an empty path, so a rebuild is picked
// up by the next table() call.
std::filesystem::path override_path() { return folders::data({std::string(FILE_NAME)}); }

// Whole file, or absent with the system's reason.
std::optional<std::string> read_bytes(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    // If the check itself failed, its error text is reported; otherwise (the path exists but is
    // not a regular file) the is_a_directory message is reported.
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = (ec ? ec : std::make_error_code(std::errc::is_a_directory)).message();
        return std::nullopt;
    }
    // errno is cleared first so that a stale value is not reported. Opening a stream is not
    // required to set errno, hence the EIO fallback.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
        return std::nullopt;
    }
    // Binary mode passes the bytes unchanged to valid_utf8. bad() separates a real read failure
    // from the eof and fail flags that reaching the end normally sets.
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = std::error_code(EIO, std::generic_category()).message();
        return std::nullopt;
    }
    return data;
}

// For example, hh(5) gives "05".
std::string hh(int h) { return format("%02d", h); }

}  // namespace

// The short durations 15S to 5M carry short_group(). TOUCH has no 15S entry and no long durations,
// so BUILTIN()["TOUCH"] holds four durations. HIGHLOW and SPREAD add 15M and 1H currencies, 22H
// crypto, and 23H currencies with gold.
const Table& BUILTIN() {
    static const Table t = [] {
        Table b;
        for (auto d : {"15S", "30S", "1M", "3M", "5M"}) b["HIGHLOW"][d] = short_group();
        for (auto d : {"30S", "1M", "3M", "5M"}) {
            b["SPREAD"][d] = short_group();
            b["TOUCH"][d] = short_group();
        }
        for (auto p : {"HIGHLOW", "SPREAD"}) {
            b[p]["15M"] = currencies();
            b[p]["1H"] = currencies();
            b[p]["22H"] = crypto();
            b[p]["23H"] = currencies_gold();
        }
        return b;
    }();
    return t;
}

// The built-in table is also merged into an empty table, so its keys get the same upper-casing and
// deduplication as the override. Sorting comes after both merges, so override additions are placed
// in order among the built-in ones. Nothing can be removed.
Table merged(const std::filesystem::path& override_file) {
    Table t;
    merge(t, BUILTIN());
    if (auto extra = read_override(override_file)) merge(t, *extra);
    sort_lists(t);
    return t;
}

// The first caller builds the table while holding the lock, including reading the file; concurrent
// callers wait and then share the same snapshot.
std::shared_ptr<const Table> table() {
    std::lock_guard lock(cache_mutex);
    if (!cache) cache = std::make_shared<const Table>(merged(override_path()));
    return cache;
}

std::vector<std::string> products() {
    std::vector<std::string> out;
    // Map iteration gives the product names in sorted order.
    for (const auto& [product, durs] : *table()) out.push_back(product);
    return out;
}

std::vector<std::string> durations(std::string_view product) {
    auto t = table();
    // The product is upper-cased to match the stored keys; an unknown product gives an empty list.
    auto it = t->find(upper_ascii(product));
    if (it == t->end()) return {};
    std::vector<std::string> out;
    // For example, a product holding 1M and 30S gives {"30S", "1M"} rather than the map's string
    // order {"1M", "30S"}.
    for (auto d : DUR_ORDER)
        if (it->second.count(std::string(d))) out.emplace_back(d);
    // Durations the override file added beyond the known ones come last, sorted (map order).
    for (const auto& [d, names] : it->second)
        if (std::find(DUR_ORDER.begin(), DUR_ORDER.end(), d) == DUR_ORDER.end()) out.push_back(d);
    return out;
}

std::vector<std::string> assets(std::string_view product, std::string_view duration) {
    auto t = table();
    auto it = t->find(upper_ascii(product));
    if (it == t->end()) return {};
    const std::string dur = upper_ascii(duration);
    // "AUTO" is handled like no duration. For example, assets("TOUCH", "15S") finds no 15S entry
    // and returns the sorted union of every TOUCH list.
    if (!dur.empty() && dur != "AUTO") {
        auto d = it->second.find(dur);
        if (d != it->second.end()) return d->second;
    }
    // No duration chosen (or one the product lacks): offer the union so that the choice is
    // not narrowed before the duration is known.
    std::set<std::string> all;
    for (const auto& [d, names] : it->second) all.insert(names.begin(), names.end());
    return {all.begin(), all.end()};
}

// A linear scan of EXP_KIND. A duration that only the override adds gives an empty result, so
// is_fixed_time() is false for it.
std::string exp_kind(std::string_view duration) {
    const std::string d = upper_ascii(duration);
    for (const auto& [code, kind] : EXP_KIND)
        if (code == d) return std::string(kind);
    return {};
}

bool is_fixed_time(std::string_view duration) { return exp_kind(duration) == "FE"; }

std::vector<int> default_hours() {
    std::vector<int> out;
    for (int h = 0; h < 24; ++h)
        if (std::find(CLOSED_HOURS.begin(), CLOSED_HOURS.end(), h) == CLOSED_HOURS.end())
            out.push_back(h);
    return out;
}

// Groups runs of consecutive open hours. With CLOSED_HOURS {5, 6, 7}, open is 0…4 and 8…23, giving
// "00:00-04:59" and "08:00-23:59". When nothing is closed the result is empty.
std::string default_hours_spec() {
    const auto open = default_hours();
    if (open.size() == 24) return {};
    std::vector<std::string> windows;
    for (std::size_t i = 0; i < open.size();) {
        std::size_t j = i;
        while (j + 1 < open.size() && open[j + 1] == open[j] + 1) ++j;
        windows.push_back(hh(open[i]) + ":00-" + hh(open[j]) + ":59");
        i = j + 1;
    }
    return join(windows, ",");
}

Record fresh_signal(const std::string& name,
                    const std::function<Record(const std::string&)>& new_signal) {
    // This replaces whatever value new_signal put in "hours".
    Record r = new_signal(name);
    r["hours"] = Value{default_hours_spec()};
    return r;
}

Rebuilt rebuild(const std::filesystem::path& folder_arg) {
    namespace fs = std::filesystem;
    // An empty argument means the data folder, the same place override_path() reads from.
    const fs::path folder = folder_arg.empty() ? folders::data() : folder_arg;
    Rebuilt out;
    out.file = folder / std::string(FILE_NAME);

    std::vector<fs::path> files;
    // barscan files come before payscan files, each group sorted by path. Results go into sets, so
    // the order only affects the order of report lines.
    for (const char* prefix : {"barscan_", "payscan_"}) {
        std::vector<fs::path> group;
        std::error_code ec;
        // The error_code form stops the scan quietly on a directory error instead of throwing; a
        // missing folder gives no files, and an empty table is then written.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = path_text(it->path().filename());
            if (starts_with(name, prefix) && ends_with(name, ".csv")) group.push_back(it->path());
        }
        std::sort(group.begin(), group.end());
        files.insert(files.end(), group.begin(), group.end());
    }

    // product → duration → assets
    std::map<std::string, std::map<std::string, std::set<std::string>>> seen;
    for (const auto& file : files) {
        std::string error;
        const auto bytes = read_bytes(file, error);
        if (!bytes) {
            // An unreadable file is reported and skipped; the remaining files are still read.
            out.lines.push_back(format("  ★読めません %s … %s", path_text(file.filename()), error));
            continue;
        }
        // Undecodable bytes become U+FFFD rather than failing the whole file.
        const auto rows = parse_csv(valid_utf8(*bytes));
        if (rows.empty()) continue;
        const auto& header = rows.front();
        const auto col = std::find(header.begin(), header.end(), "契約");
        // Row 0 is the header. Each later row is counted before any check, so out.rows counts
        // every data row, including rows with no usable contract column.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ++out.rows;
            if (col == header.end()) continue;
            const auto c = static_cast<std::size_t>(col - header.begin());
            if (c >= rows[i].size()) continue;
            // The field needs exactly five '|' parts. For example, "A|b|30S|HIGHLOW|e" adds A to
            // seen["HIGHLOW"]["30S"].
            const auto seg = split(rows[i][c], '|');
            if (seg.size() != 5 || seg[0].empty() || seg[2].empty() || seg[3].empty()) continue;
            seen[seg[3]][seg[2]].insert(seg[0]);
        }
    }

    // ordered_json keeps insertion order, and seen is a std::map, so the file lists products and
    // durations sorted. Keys are written as found; merged() upper-cases them when it reads the
    // file.
    ordered_json tab = ordered_json::object();
    for (const auto& [product, durs] : seen)
        for (const auto& [duration, names] : durs)
            tab[product][duration] = std::vector<std::string>(names.begin(), names.end());
    ordered_json doc = {{"ver", 1}, {"rows", out.rows}, {"table", tab}};
    out.products = static_cast<int>(seen.size());

    // On failure the cache is left alone, so the previous table stays in effect.
    if (!write_json_atomic(out.file, doc)) {
        out.lines.push_back(format("★%s に書けませんでした", path_text(out.file)));
        return out;
    }
    {
        // The reset comes only after a successful write, so the next table() call reads the new
        // file.
        std::lock_guard lock(cache_mutex);
        cache.reset();
    }
    out.ok = true;
    out.lines.push_back(format("■ %d行 読み、%d商品を %s に書きました", out.rows, out.products,
                               path_text(out.file)));
    return out;
}

// Walks products, then durations in durations() order, and asks assets() for each exact duration,
// so every line shows that duration's own list rather than a union.
std::string listing() {
    std::string out;
    for (const auto& product : products()) {
        out += format("■ %s\n", product);
        for (const auto& d : durations(product)) {
            const auto names = assets(product, d);
            out += format("   %-4s %2d銘柄  %s\n", d, static_cast<int>(names.size()),
                          join(names, " "));
        }
    }
    std::vector<std::string> hours;
    for (int h : CLOSED_HOURS) hours.push_back(std::to_string(h));
    out += format("■ 取引できない時間帯（日本時間） … %s時\n", join(hours, "・"));
    out += format("  %s\n", std::string(CLOSED_WHY));
    return out;
}

}  // namespace belnox::decision::market
