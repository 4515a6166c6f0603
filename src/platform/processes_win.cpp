// Running programs with a Toolhelp32 snapshot and EnumWindows.
#include "platform/processes.hpp"

#include "common/text.hpp"
#include "platform/top_windows_win.hpp"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <set>

namespace belnox::platform {
namespace {

// The least access that still lets QueryFullProcessImageNameW read the executable's path.
constexpr DWORD LIMITED_QUERY = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
// Wide characters for the path buffer; when a path is longer, the query fails and that process is
// skipped.
constexpr DWORD PATH_CHARS = 1024;

// Owns one Win32 handle and closes it when it leaves scope, including on the early returns and
// exceptions below; it cannot be copied, so it is never closed twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Toolhelp reports failure with INVALID_HANDLE_VALUE and OpenProcess reports it with null, so
    // both count as no handle.
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The full path of a process's executable, or empty when it cannot be read.
std::string image_path_of(DWORD pid) {
    Handle process(OpenProcess(LIMITED_QUERY, FALSE, pid));
    if (!process.valid()) return {};
    wchar_t buf[PATH_CHARS] = {};
    DWORD size = PATH_CHARS;
    // size goes in as the buffer's length and comes back as the number of characters written,
    // without the terminator, so the narrowed text has no trailing zero.
    if (!QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return {};
    return win::narrow(buf, static_cast<int>(size));
}

}  // namespace

// Walks one Toolhelp snapshot and compares each entry's executable name, lower-cased, against the
// wanted form; any exception gives -1, just as a failed snapshot does.
int count_processes(std::string_view image) {
    try {
        Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap.valid()) return -1;
        auto want = wanted_image(image);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        // An empty enumeration is reported as failure here, not as a count of zero.
        if (!Process32FirstW(snap.get(), &entry)) return -1;
        int count = 0;
        do {
            // szExeFile holds MAX_PATH characters, so the bound keeps the length within the array
            // even when no terminator is found.
            auto len = static_cast<int>(wcsnlen(entry.szExeFile, MAX_PATH));
            if (lower_ascii(win::narrow(entry.szExeFile, len)) == want) ++count;
        } while (Process32NextW(snap.get(), &entry));
        return count;
    } catch (...) {
        return -1;
    }
}

// Visits each top-level window and keeps, for each process, the first window that passes every
// filter. The cheap tests (visible, titled, process not yet answered) come before the process is
// opened, and the class test comes last. An exception is caught inside the callback; it empties
// the whole result, just as a failed enumeration does.
std::vector<ProgramWindow> program_windows(const std::vector<std::string_view>& images,
                                           std::string_view class_part) {
    std::vector<std::string> wanted;
    // Each wanted name is normalised once here, not once per window.
    for (auto image : images) wanted.push_back(wanted_image(image));
    std::vector<ProgramWindow> out;
    // Holds the pids already answered, so later windows of the same process are skipped and the
    // result has at most one entry per process.
    std::set<DWORD> seen;
    bool failed = false;
    bool ok = win::for_each_top_window([&](HWND w) {
        try {
            if (!IsWindowVisible(w)) return;
            std::string title = win::title_of(w);
            if (title.empty()) return;
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            // A pid of 0 means the window's process could not be found.
            if (pid == 0 || seen.count(pid)) return;
            std::string path = image_path_of(pid);
            // A process whose path cannot be read is skipped; it is not treated as an error.
            if (path.empty()) return;
            auto name = lower_ascii(image_name(path));
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) return;
            // An empty class_part matches every class, since finding an empty string always
            // succeeds.
            if (win::class_of(w).find(class_part) == std::string::npos) return;
            // The pid is recorded only after every test passes, so a rejected window does not hide
            // a later window of the same process that qualifies.
            seen.insert(pid);
            out.push_back({static_cast<std::uint32_t>(pid), std::move(title), std::move(path)});
        } catch (...) {
            failed = true;
        }
    });
    // A partial list is never returned: any failure gives an empty vector, the same as finding no
    // match.
    return ok && !failed ? out : std::vector<ProgramWindow>{};
}

}  // namespace belnox::platform
