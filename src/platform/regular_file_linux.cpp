#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace belnox::platform {

RegularRead read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularRead out;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            out.kind = RegularRead::Kind::not_regular;
            return out;
        }
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.kind = RegularRead::Kind::not_regular;
        return out;
    }
    char buf[4096];
    while (out.bytes.size() < max_bytes) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            out.error = std::strerror(errno);
            ::close(fd);
            return out;
        }
        if (got == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(got));
    }
    if (out.bytes.size() > max_bytes) out.bytes.resize(max_bytes);
    ::close(fd);
    out.kind = RegularRead::Kind::ok;
    return out;
}

}  // namespace belnox::platform
