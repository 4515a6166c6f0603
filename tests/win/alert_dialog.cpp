// A stand-in for MT4's alert dialog: a "#32770" dialog holding a report-style SysListView32
// with the columns and rows the test asks for. It is built 32-bit where the toolchain allows,
// as MT4 is. It can also be told to hang, and it tells the test about the memory blocks the
// reader borrowed in this process.
//
//   belnox_alert_dialog --title T --rows FILE --ready FILE [--hidden] [--no-list]
//                       [--not-dialog] [--hang-at-row N --hang-ms MS] [--hang-count-ms MS]
//
// FILE (UTF-8): line 1 the column headers, then one row per line, cells separated by tabs.
// Messages to the dialog: WM_APP+1 → state of the last block a cell read pointed at (0 none
// seen, 1 released, 2 still held); WM_APP+2 → cell reads that arrived after their block
// had been released (each of those would have crashed MT4).
#include "platform/wide_win.hpp"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using belnox::platform::win::widen;

std::vector<std::wstring> split_tabs(const std::wstring& line) {
    std::vector<std::wstring> out;
    std::wstring cell;
    for (wchar_t c : line) {
        if (c == L'\t') {
            out.push_back(cell);
            cell.clear();
        } else if (c != L'\r') {
            cell += c;
        }
    }
    out.push_back(cell);
    return out;
}

WNDPROC list_proc = nullptr;
int hang_at_row = -1;
DWORD hang_ms = 0;
DWORD hang_count_ms = 0;
bool hung_once = false;
void* last_block = nullptr;
LRESULT late_reads = 0;

bool released(void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    return VirtualQuery(p, &mbi, sizeof mbi) == 0 || mbi.State == MEM_FREE;
}

LRESULT CALLBACK on_list(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == LVM_GETITEMCOUNT && hang_count_ms) Sleep(hang_count_ms);
    if (msg == LVM_GETITEMTEXTW) {
        if (hang_at_row >= 0 && static_cast<int>(wp) >= hang_at_row && !hung_once) {
            hung_once = true;
            Sleep(hang_ms);
        }
        last_block = reinterpret_cast<void*>(lp);
        if (released(last_block)) {
            ++late_reads;  // the reader gave its block back while this was on its way
            return 0;
        }
    }
    return CallWindowProcW(list_proc, w, msg, wp, lp);
}

INT_PTR CALLBACK on_dialog(HWND w, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_APP + 1) {
        SetWindowLongPtrW(w, DWLP_MSGRESULT, !last_block ? 0 : released(last_block) ? 1 : 2);
        return TRUE;
    }
    if (msg == WM_APP + 2) {
        SetWindowLongPtrW(w, DWLP_MSGRESULT, late_reads);
        return TRUE;
    }
    if (msg == WM_CLOSE) {
        DestroyWindow(w);
        return TRUE;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return FALSE;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring title = L"Alert", rows_file, ready_file;
    bool hidden = false, no_list = false, not_dialog = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::wstring(argv[++i]) : std::wstring(); };
        if (a == L"--title")
            title = next();
        else if (a == L"--rows")
            rows_file = next();
        else if (a == L"--ready")
            ready_file = next();
        else if (a == L"--hidden")
            hidden = true;
        else if (a == L"--no-list")
            no_list = true;
        else if (a == L"--not-dialog")
            not_dialog = true;
        else if (a == L"--hang-at-row")
            hang_at_row = std::stoi(next());
        else if (a == L"--hang-ms")
            hang_ms = static_cast<DWORD>(std::stoul(next()));
        else if (a == L"--hang-count-ms")
            hang_count_ms = static_cast<DWORD>(std::stoul(next()));
    }

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);

    HWND dlg = nullptr;
    DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | (hidden ? 0 : WS_VISIBLE);
    if (not_dialog) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"BelnoxNotADialog";
        RegisterClassW(&wc);
        dlg = CreateWindowExW(0, wc.lpszClassName, title.c_str(), style, 10, 10, 500, 300, nullptr,
                              nullptr, wc.hInstance, nullptr);
    } else {
        // An empty dialog template: style, extended style, no items, position and size, then
        // no menu, the default class and an empty title.
        alignas(DWORD) WORD tmpl[32] = {};
        auto* t = reinterpret_cast<DLGTEMPLATE*>(tmpl);
        t->style = style | DS_MODALFRAME;
        t->cx = 300;
        t->cy = 160;
        dlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t, nullptr, on_dialog, 0);
        if (dlg) SetWindowTextW(dlg, title.c_str());
    }
    if (!dlg) return 2;

    if (!no_list) {
        HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0,
                                    480, 260, dlg, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!list) return 3;
        std::ifstream in(std::filesystem::path(rows_file), std::ios::binary);
        std::string line;
        bool header = true;
        int row = 0;
        while (std::getline(in, line)) {
            auto cells = split_tabs(widen(line));
            if (header) {
                for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
                    LVCOLUMNW col{};
                    col.mask = LVCF_TEXT | LVCF_WIDTH;
                    col.cx = 120;
                    col.pszText = cells[static_cast<std::size_t>(c)].data();
                    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                                 reinterpret_cast<LPARAM>(&col));
                }
                header = false;
                continue;
            }
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = cells[0].data();
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            for (int c = 1; c < static_cast<int>(cells.size()); ++c) {
                LVITEMW sub{};
                sub.iSubItem = c;
                sub.pszText = cells[static_cast<std::size_t>(c)].data();
                SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                             reinterpret_cast<LPARAM>(&sub));
            }
            ++row;
        }
        list_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(on_list)));
    }

    if (!ready_file.empty()) std::ofstream(std::filesystem::path(ready_file)) << "ready";
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    return 0;
}
