// Running programs from /proc. A process is known by three names: its kernel name (comm,
// cut to 15 bytes; Wine sets it to the Windows executable's name), the file name of its
// argv[0] (Wine rewrites it to the Windows path) and the file name of its executable
// link (readable for our own processes only). Any of them equal to the wanted name counts.
#include "platform/processes_linux.hpp"
#include "platform/processes.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace belnox::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t COMM_LEN = 15;

// The whole file, or what could be read of it. A process that ends between the listing and
// the read makes the read fail (ESRCH): that is an empty text here, never an exception (a
// stream would throw "basic_filebuf::underflow error reading the file" at it).
std::string slurp(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

struct Proc {
    std::uint32_t pid = 0;
    std::string comm;   // kernel name, lower-cased
    std::string argv0;  // as written
    std::string exe;    // target of the exe link, or empty
};

std::optional<Proc> read_proc(const fs::path& dir) {
    auto name = dir.filename().string();
    Proc p;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), p.pid);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    p.comm = lower_ascii(trim(slurp(dir / "comm")));
    std::string cmdline = slurp(dir / "cmdline");
    p.argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::error_code ec2;
    p.exe = fs::read_symlink(dir / "exe", ec2).string();
    return p;
}

// The path under which the process runs the wanted image, or absent.
std::optional<std::string> runs(const Proc& p, const std::string& want) {
    if (want.empty()) return std::nullopt;
    if (lower_ascii(image_name(p.argv0)) == want) return p.argv0;
    if (!p.exe.empty() && lower_ascii(image_name(p.exe)) == want) return p.exe;
    // The kernel name is cut, so a longer wanted name can match only its first 15 bytes.
    if (!p.comm.empty() && p.comm == want.substr(0, COMM_LEN))
        return p.exe.empty() ? p.argv0 : p.exe;
    return std::nullopt;
}

// Every process, or absent when /proc cannot be listed.
std::optional<std::vector<Proc>> snapshot(const fs::path& proc = "/proc") {
    std::error_code ec;
    fs::directory_iterator it(proc, ec), end;
    if (ec) return std::nullopt;
    std::vector<Proc> out;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        // A process that ends while we look is simply not there.
        if (auto p = read_proc(it->path())) out.push_back(std::move(*p));
    }
    std::sort(out.begin(), out.end(), [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace

int count_processes(std::string_view image) { return count_processes_under("/proc", image); }

int count_processes_under(const fs::path& proc, std::string_view image) {
    auto procs = snapshot(proc);
    if (!procs) return -1;
    auto want = wanted_image(image);
    return static_cast<int>(std::count_if(
        procs->begin(), procs->end(), [&](const Proc& p) { return runs(p, want).has_value(); }));
}

std::vector<ProgramWindow> program_windows(
    const std::vector<std::string_view>& images,
    std::string_view /*class_part: no windows to see here*/) {
    auto procs = snapshot();
    if (!procs) return {};
    std::vector<ProgramWindow> out;
    for (const auto& p : *procs) {
        for (auto image : images) {
            if (auto path = runs(p, wanted_image(image))) {
                out.push_back({p.pid, {}, *path});
                break;
            }
        }
    }
    return out;
}

}  // namespace belnox::platform
