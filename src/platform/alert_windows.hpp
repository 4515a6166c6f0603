#pragma once
// MT4's alert dialog, read from outside. MT4 shows every alert of an indicator as a row
// of the list view in its alert dialog, and writes alert texts nowhere else.
//
//   auto dialogs = find_alert_windows();
//   if (!dialogs.empty()) { auto read = read_rows(dialogs[0], 8); }   // read.rows, read.why
//
// Windows (alert_windows_win.cpp): EnumWindows and cross-process list-view reading; every
// message is sent with SMTO_ABORTIFHUNG and a timeout, so a hung MT4 never blocks us.
//
// Linux (alert_windows_linux.cpp): a stand-in source of alert windows, so that everything
// above it runs for real. Each window is one JSON file `*.json` in the folder named by
// BELNOX_ALERT_WINDOWS (default: <temp>/belnox_alert_windows), read afresh on every call:
//
//   { "title": "アラート",          // the window title (filtered by ALERT_TITLES)
//     "rows": [["12:00", "USDJPY,M1", "買いシグナル USDJPY"]],   // cells, top row first
//     "class": "#32770",            // optional; only "#32770" counts
//     "visible": true,              // optional
//     "list": true,                 // optional; false = the dialog has no list view
//     "pid": 4242,                  // optional process id
//     "bits": 32,                   // optional; 32 (default) or 64, null = cannot tell
//     "columns": 4,                 // optional header count, default the widest row
//     "hung": false,                // optional; true = no message is answered
//     "hang_at_row": 2 }            // optional; cell reads from this row on get no answer
//
// Files are listed in name order (the stand-in for EnumWindows' order); the window and
// list handles are derived from the file name. A missing or unreadable file is a window
// that is gone. Writers must replace files in one step (write name.part, then rename);
// a half-written file reads as a window that is gone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace belnox::platform {

using WindowId = std::uint64_t;  // a window handle's value

struct AlertDialog {
    WindowId hwnd = 0;
    std::uint32_t pid = 0;
    std::string title;
    WindowId list = 0;        // its list view
    std::optional<int> bits;  // 32 or 64; absent when it cannot be told
    bool operator==(const AlertDialog&) const = default;
};

using AlertRow = std::vector<std::string>;  // column texts, UTF-8

struct ReadResult {
    std::vector<AlertRow> rows;
    std::string why;        // what happened, shown to the user ("3行 × 4列" or a ★ reason)
    bool complete = false;  // every row asked for was read; false: see why
};

// Visible top-level alert dialogs that hold a list view, in enumeration order.
std::vector<AlertDialog> find_alert_windows();
// Number of rows, or -1 when the list view gave no answer (hung or gone).
int row_count(WindowId list);
// Number of header items, or 0 when the header or its count cannot be had.
int col_count(WindowId list);
// Rows of the dialog's list view, at most max_rows (0 = all); on a failure the rows
// complete so far and the reason.
ReadResult read_rows(const AlertDialog& dialog, int max_rows = 0, int timeout_ms = 2000);

}  // namespace belnox::platform
