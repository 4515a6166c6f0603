/*
 * Shared reading steps for the alert dialog. is_alert_title filters window titles, and item_bytes
 * lays out one list-view item request for a 32- or 64-bit target. read_rows asks the platform
 * hooks row_count, col_count and open_cells, then reads the reader cell by cell. It stops at the
 * first failed or unanswered cell and keeps only the rows it finished.
 */
#include "platform/alert_windows.hpp"

#include "common/format.hpp"
#include "platform/alert_cells.hpp"
#include "platform/list_view.hpp"

#include <algorithm>
#include <cstring>

namespace belnox::platform {

// A title counts when any ALERT_TITLES entry appears anywhere inside it, not only when it is the
// whole title.
bool is_alert_title(std::string_view title) {
    return std::any_of(ALERT_TITLES.begin(), ALERT_TITLES.end(),
                       [&](std::string_view w) { return title.find(w) != std::string_view::npos; });
}

// Raw bytes of an LvItem32 or LvItem64 that asks for column's text to be written at text_address,
// so they can be copied into another process. Any bits other than 32 gives the 64-bit layout, and
// for 32 the address keeps only its low 32 bits.
std::vector<std::uint8_t> item_bytes(int bits, int column, std::uint64_t text_address) {
    std::vector<std::uint8_t> out;
    auto put = [&out](const auto& item) {
        out.resize(sizeof item);
        std::memcpy(out.data(), &item, sizeof item);
    };
    if (bits == 32) {
        LvItem32 item;
        item.iSubItem = column;
        item.pszText = static_cast<std::uint32_t>(text_address);
        item.cchTextMax = TEXT_CHARS;
        put(item);
    } else {
        LvItem64 item;
        item.iSubItem = column;
        item.pszText = text_address;
        item.cchTextMax = TEXT_CHARS;
        put(item);
    }
    return out;
}

ReadResult read_rows(const AlertDialog& dialog, int max_rows, int timeout_ms) {
    int count = row_count(dialog.list);
    // A count of -1 is no answer, so this returns no rows and complete stays false.
    if (count < 0) return {{}, "★件数を聞けません（窓が固まっている可能性）"};
    // An empty list is a complete read, not a failure.
    if (count == 0) return {{}, "0件です", true};
    // When col_count gives 0 (no header, or no answer), the list is still read as one column.
    int columns = std::max(1, col_count(dialog.list));
    if (!dialog.bits) return {{}, "★相手が32bitか64bitか分かりません（安全のため読みません）"};

    // Any bits value other than 32 is opened as 64.
    auto opened = detail::open_cells(dialog, *dialog.bits == 32 ? 32 : 64, timeout_ms);
    if (auto* why = std::get_if<std::string>(&opened)) return {{}, *why};
    // opened owns the reader until this function returns, so whatever the reader borrowed is given
    // back on every return below.
    auto& cells = *std::get<std::unique_ptr<detail::CellReader>>(opened);

    ReadResult out;
    // max_rows of 0 or less means all rows; for example, count 20 with max_rows 8 gives 8.
    int limit = max_rows > 0 ? std::min(count, max_rows) : count;
    for (int r = 0; r < limit; ++r) {
        AlertRow row;
        for (int c = 0; c < columns; ++c) {
            auto cell = cells.cell(r, c);
            // The unfinished row is dropped, earlier rows stay in out, and complete stays false.
            if (cell.status == detail::Cell::Status::failed) {
                out.why = cell.text;
                return out;
            }
            if (cell.status == detail::Cell::Status::no_answer) {
                out.why = belnox::format("★行 %d で返事がありません", r);
                return out;
            }
            row.push_back(std::move(cell.text));
        }
        out.rows.push_back(std::move(row));
    }
    // For example, 3 rows over 4 columns reads "3行 × 4列".
    out.why = belnox::format("%d行 × %d列", static_cast<int>(out.rows.size()), columns);
    out.complete = true;
    return out;
}

}  // namespace belnox::platform
