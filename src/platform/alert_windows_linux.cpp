// Stand-in alert windows backed by JSON files (format in alert_windows.hpp).
#include "platform/alert_windows.hpp"

#include <nlohmann/json.hpp>

#include "common/json_store.hpp"
#include "common/text.hpp"
#include "platform/alert_cells.hpp"
#include "platform/list_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace belnox::platform {
namespace fs = std::filesystem;
namespace {

// A set, non-empty BELNOX_ALERT_WINDOWS wins. Otherwise the temp folder is used; if it cannot be
// found, ec gets the error and the result is the relative path belnox_alert_windows.
fs::path windows_dir() {
    const char* v = std::getenv("BELNOX_ALERT_WINDOWS");
    if (v && *v) return v;
    std::error_code ec;
    return fs::temp_directory_path(ec) / "belnox_alert_windows";
}

// Stable handles from the file name (FNV-1a), even values for windows, odd for lists.
WindowId hwnd_of(const fs::path& file) {
    // Only the file name is hashed, so the same name in another folder gives the same handle.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : file.filename().string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Keeps bits 4 to 47, clears the low four and sets bit 4. A window handle is therefore even
    // and at least 0x10, and its list handle (plus one) is odd, so no window handle equals a list
    // handle.
    return (h & 0x0000FFFFFFFFFFF0ull) | 0x10;
}

struct Window {
    fs::path file;
    nlohmann::json doc;
};

// A missing folder or a failing iteration yields the files seen so far, possibly none. Sorting
// full paths in one folder is sorting by name.
std::vector<fs::path> window_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(windows_dir(), ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<nlohmann::json> load(const fs::path& file) {
    auto doc = read_json(file);
    // Unreadable files and JSON that is not an object both read as a window that is gone.
    if (!doc || !doc->is_object()) return std::nullopt;
    return nlohmann::json(*doc);
}

// Finds the file by re-hashing every name on each call. Renaming a file changes its handle, so its
// old list looks gone. When two names give the same handle, the first in name order wins.
std::optional<Window> window_of_list(WindowId list) {
    for (const auto& f : window_files())
        if (hwnd_of(f) + 1 == list)
            if (auto doc = load(f)) return Window{f, std::move(*doc)};
    return std::nullopt;
}

// A missing key, a null, or a value of the wrong type gives fallback; for example, "pid": "x"
// yields 0.
template <typename T>
T get(const nlohmann::json& doc, const char* key, T fallback) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// A row may be an array of cells, where non-string cells become empty text, or a single string,
// which gives a one-cell row. Any other value still counts as an empty row.
std::vector<AlertRow> rows_of(const nlohmann::json& doc) {
    std::vector<AlertRow> rows;
    auto it = doc.find("rows");
    if (it == doc.end() || !it->is_array()) return rows;
    for (const auto& r : *it) {
        AlertRow row;
        if (r.is_array())
            for (const auto& cell : r)
                row.push_back(cell.is_string() ? cell.get<std::string>() : "");
        else if (r.is_string())
            row.push_back(r.get<std::string>());
        rows.push_back(std::move(row));
    }
    return rows;
}

// The list view copies at most TEXT_CHARS - 1 UTF-16 units.
std::string cut_text(const std::string& text) {
    std::u32string out;
    int units = 0;
    for (char32_t c : to_u32(text)) {
        int n = c > 0xFFFF ? 2 : 1;
        if (units + n > TEXT_CHARS - 1) break;
        units += n;
        out.push_back(c);
    }
    return to_utf8(out);
}

class FileCells : public detail::CellReader {
public:
    explicit FileCells(WindowId list) : list_(list) {}
    detail::Cell cell(int row, int column) override {
        // Re-read per cell, as each message is answered by the live window.
        auto w = window_of_list(list_);
        // A gone file or "hung": true makes every cell unanswered.
        if (!w || get(w->doc, "hung", false)) return {detail::Cell::Status::no_answer, {}};
        int hang = get(w->doc, "hang_at_row", -1);
        // For example, with hang_at_row 2, rows 0 and 1 are read and row 2 gets no answer, so
        // read_rows returns two rows.
        if (hang >= 0 && row >= hang) return {detail::Cell::Status::no_answer, {}};
        auto rows = rows_of(w->doc);
        std::string text;
        // A cell beyond its row or beyond the list comes back as empty text with status ok.
        if (row < static_cast<int>(rows.size()) && column < static_cast<int>(rows[row].size()))
            text = cut_text(rows[row][column]);
        return {detail::Cell::Status::ok, text};
    }

private:
    WindowId list_;
};

}  // namespace

std::vector<AlertDialog> find_alert_windows() {
    std::vector<AlertDialog> out;
    for (const auto& f : window_files()) {
        auto doc = load(f);
        if (!doc) continue;
        std::string title = get<std::string>(*doc, "title", "");
        // Missing keys take the defaults of the documented format, so a file holding only a
        // matching title counts.
        if (!get(*doc, "visible", true) ||
            get<std::string>(*doc, "class", "#32770") != ALERT_CLASS || !is_alert_title(title) ||
            !get(*doc, "list", true))
            continue;
        AlertDialog d;
        d.hwnd = hwnd_of(f);
        d.list = d.hwnd + 1;
        d.pid = get<std::uint32_t>(*doc, "pid", 0);
        d.title = title;
        // A missing bits key means 32. A null, a non-integer or any other number leaves bits
        // absent, and read_rows then refuses to read.
        auto bits = doc->find("bits");
        if (bits == doc->end())
            d.bits = 32;
        else if (bits->is_number_integer() && (*bits == 32 || *bits == 64))
            d.bits = bits->get<int>();
        out.push_back(std::move(d));
    }
    return out;
}

int row_count(WindowId list) {
    auto w = window_of_list(list);
    // -1 for a gone or hung window, as the header promises.
    if (!w || get(w->doc, "hung", false)) return -1;
    return static_cast<int>(rows_of(w->doc).size());
}

int col_count(WindowId list) {
    auto w = window_of_list(list);
    if (!w || get(w->doc, "hung", false)) return 0;
    int widest = 0;
    for (const auto& r : rows_of(w->doc)) widest = std::max(widest, static_cast<int>(r.size()));
    // "columns" overrides the widest row, and a negative value becomes 0; read_rows then reads one
    // column.
    return std::max(0, get(w->doc, "columns", widest));
}

namespace detail {

std::variant<std::unique_ptr<CellReader>, std::string> open_cells(const AlertDialog& dialog, int,
                                                                  int) {
    // Never fails: nothing is borrowed here, so bits and timeout are unused.
    return std::unique_ptr<CellReader>(std::make_unique<FileCells>(dialog.list));
}

}  // namespace detail
}  // namespace belnox::platform
