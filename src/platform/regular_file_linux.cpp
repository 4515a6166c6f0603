/*
 * Reads a file through one descriptor whose fstat shows it is a plain file, so the identity
 * returned and the bytes read come from the same file even if the name is swapped in between.
 * file_identity instead asks about the name itself, with lstat.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace belnox::platform {
namespace {

// Device and inode serve as the file id, so has_id is always set on Linux. The time becomes whole
// nanoseconds, e.g. 2 s and 5 ns gives 2000000005.
FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.has_id = true;
    return id;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    // lstat describes the entry itself, so a symbolic link gives absent rather than its target's
    // identity.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularRead out;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW reports a symbolic link as ELOOP, which is treated as not regular rather than
        // as a failure.
        if (errno == ELOOP) {
            out.kind = RegularRead::Kind::not_regular;
            return out;
        }
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    // FIFOs, devices and folders are refused here; O_NONBLOCK let them open without waiting.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.kind = RegularRead::Kind::not_regular;
        return out;
    }
    out.identity = identity_of(st);
    char buf[4096];
    // Reads 4 KB pieces until end of file or max_bytes, and the last piece may pass the limit.
    // E.g. with max 5000 and a large file, 8192 bytes are read before the cut below trims them to
    // 5000.
    while (out.bytes.size() < max_bytes) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            out.error = std::strerror(errno);
            ::close(fd);
            return out;
        }
        // A read that returns 0 means end of file.
        if (got == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(got));
    }
    if (out.bytes.size() > max_bytes) out.bytes.resize(max_bytes);
    ::close(fd);
    out.kind = RegularRead::Kind::ok;
    return out;
}

}  // namespace belnox::platform
