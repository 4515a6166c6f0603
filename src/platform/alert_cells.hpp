#pragma once
// Inside the alert-window seam: what each platform supplies so that read_rows
// (alert_windows.cpp) runs the same steps, with the same texts, everywhere.

#include "platform/alert_windows.hpp"

#include <memory>
#include <string>
#include <variant>

namespace belnox::platform::detail {

struct Cell {
    enum class Status { ok, no_answer, failed } status = Status::ok;
    std::string text;  // ok: the cell text; failed: the reason shown
};

// One open reading session on a dialog's list view. Whatever it borrowed in the other
// process is given back when it is destroyed, on every path.
class CellReader {
public:
    virtual ~CellReader() = default;
    virtual Cell cell(int row, int column) = 0;
};

// The reader, or the reason it could not be opened.
std::variant<std::unique_ptr<CellReader>, std::string> open_cells(const AlertDialog& dialog,
                                                                  int bits, int timeout_ms);

}  // namespace belnox::platform::detail
