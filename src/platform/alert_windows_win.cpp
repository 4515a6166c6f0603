// MT4's alert dialog read across processes with Win32. Every message goes out with
// SMTO_ABORTIFHUNG and a timeout; memory borrowed in MT4's process is released and its
// handle closed on every path (RemoteCells owns both), but never while a message that
// points into it may still be handled there.
#include "platform/list_view.hpp"  // before windows.h: see the note there

#include "common/format.hpp"
#include "platform/alert_cells.hpp"
#include "platform/alert_windows.hpp"
#include "platform/top_windows_win.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

namespace belnox::platform {
namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId to_id(HWND w) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(w)); }

using win::class_of;
using win::narrow;
using win::title_of;

struct Answer {
    bool answered = false;
    DWORD_PTR result = 0;
};

// A zero return (timeout, hung or failed) is no answer.
Answer send(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
            int timeout_ms = MESSAGE_TIMEOUT_MS) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG,
                            static_cast<UINT>(timeout_ms), &result) == 0)
        return {};
    return {true, result};
}

// true: a 32-bit process on 64-bit Windows; false: 64-bit; absent: cannot tell.
std::optional<bool> is_wow64(DWORD pid) {
    HANDLE process = OpenProcess(BITNESS_QUERY_ACCESS, FALSE, pid);
    if (!process) return std::nullopt;
    BOOL wow = FALSE;
    BOOL ok = IsWow64Process(process, &wow);
    CloseHandle(process);
    if (!ok) return std::nullopt;
    return wow != FALSE;
}

BOOL CALLBACK on_child(HWND child, LPARAM lparam) {
    auto& lists = *reinterpret_cast<std::vector<HWND>*>(lparam);
    try {
        if (class_of(child) == LIST_CLASS) lists.push_back(child);
    } catch (...) {
        // Nothing may unwind through EnumChildWindows.
    }
    return TRUE;
}

// One top-level window: kept when it is a visible alert dialog holding a list view.
void visit_top(HWND w, std::vector<AlertDialog>& out) {
    if (!IsWindowVisible(w) || class_of(w) != ALERT_CLASS) return;
    std::string title = title_of(w);
    if (!is_alert_title(title)) return;
    std::vector<HWND> lists;
    EnumChildWindows(w, on_child, reinterpret_cast<LPARAM>(&lists));
    if (lists.empty()) return;
    AlertDialog d;
    d.hwnd = to_id(w);
    d.list = to_id(lists.front());
    d.title = std::move(title);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    d.pid = pid;
    if (auto wow = is_wow64(pid)) d.bits = *wow ? 32 : 64;
    out.push_back(std::move(d));
}

class RemoteCells : public detail::CellReader {
public:
    RemoteCells(HANDLE process, void* block, HWND list, int bits, int timeout_ms)
        : process_(process),
          block_(block),
          list_(list),
          bits_(bits),
          timeout_ms_(timeout_ms),
          item_size_(bits == 32 ? sizeof(LvItem32) : sizeof(LvItem64)) {}
    ~RemoteCells() override {
        // A message that timed out is not withdrawn: the dialog still handles it when it
        // wakes up and then writes into our block. Freed by then, that write would crash
        // MT4. Messages from one thread are handled in the order sent, so once a later
        // WM_NULL is answered the late one is done; if it is never answered the block
        // (a few KiB) stays in MT4 for good, which is the lesser harm.
        if (!unanswered_ || send(list_, WM_NULL, 0, 0, timeout_ms_).answered)
            VirtualFreeEx(process_, block_, 0, MEM_RELEASE);
        CloseHandle(process_);
    }
    RemoteCells(const RemoteCells&) = delete;
    RemoteCells& operator=(const RemoteCells&) = delete;

    detail::Cell cell(int row, int column) override {
        auto base = reinterpret_cast<std::uintptr_t>(block_);
        std::uintptr_t text_address = base + item_size_;
        auto item = item_bytes(bits_, column, text_address);
        SIZE_T written = 0;
        if (!WriteProcessMemory(process_, block_, item.data(), item.size(), &written))
            return {detail::Cell::Status::failed,
                    belnox::format("★書き込めません err=%d", static_cast<int>(GetLastError()))};
        auto answer = send(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                           reinterpret_cast<LPARAM>(block_), timeout_ms_);
        if (!answer.answered) {
            unanswered_ = true;
            return {detail::Cell::Status::no_answer, {}};
        }
        auto chars = static_cast<long long>(static_cast<LONG_PTR>(answer.result));
        chars = std::clamp<long long>(chars, 0, TEXT_CHARS - 1);
        std::string text;
        if (chars > 0) {
            std::wstring buf(static_cast<std::size_t>(chars) + 1, L'\0');
            SIZE_T got = 0;
            if (ReadProcessMemory(process_, reinterpret_cast<const void*>(text_address), buf.data(),
                                  (static_cast<std::size_t>(chars) + 1) * 2, &got)) {
                auto end = buf.find(L'\0');
                text = narrow(buf.data(),
                              static_cast<int>(end == std::wstring::npos ? buf.size() : end));
            }
        }
        return {detail::Cell::Status::ok, std::move(text)};
    }

private:
    HANDLE process_;
    void* block_;
    HWND list_;
    int bits_;
    int timeout_ms_;
    std::size_t item_size_;
    bool unanswered_ = false;
};

}  // namespace

std::vector<AlertDialog> find_alert_windows() {
    std::vector<AlertDialog> out;
    win::for_each_top_window([&out](HWND w) { visit_top(w, out); });
    return out;
}

int row_count(WindowId list) {
    auto answer = send(to_hwnd(list), LVM_GETITEMCOUNT, 0, 0);
    return answer.answered ? static_cast<int>(static_cast<LONG_PTR>(answer.result)) : -1;
}

int col_count(WindowId list) {
    auto header = send(to_hwnd(list), LVM_GETHEADER, 0, 0);
    if (!header.answered || header.result == 0) return 0;
    auto count = send(reinterpret_cast<HWND>(header.result), HDM_GETITEMCOUNT, 0, 0);
    if (!count.answered) return 0;
    return std::max(0, static_cast<int>(static_cast<LONG_PTR>(count.result)));
}

namespace detail {

std::variant<std::unique_ptr<CellReader>, std::string> open_cells(const AlertDialog& dialog,
                                                                  int bits, int timeout_ms) {
    HANDLE process = OpenProcess(PROC_ACCESS, FALSE, dialog.pid);
    if (!process)
        return belnox::format("★相手の処理を開けません（権限不足かもしれません）err=%d",
                              static_cast<int>(GetLastError()));
    std::size_t size = (bits == 32 ? sizeof(LvItem32) : sizeof(LvItem64)) + 2 * TEXT_CHARS;
    void* block = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) {
        auto err = static_cast<int>(GetLastError());
        CloseHandle(process);
        return belnox::format("★相手の中に場所を借りられません err=%d", err);
    }
    return std::unique_ptr<CellReader>(
        std::make_unique<RemoteCells>(process, block, to_hwnd(dialog.list), bits, timeout_ms));
}

}  // namespace detail
}  // namespace belnox::platform
