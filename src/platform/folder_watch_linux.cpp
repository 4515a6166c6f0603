#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace belnox::platform {
namespace {

// One inotify watch per calling thread, kept between calls: a file that arrives while the
// caller is busy listing the folder is already queued when it waits again, so it is never
// an extra timeout late.
struct Watch {
    std::string folder;
    int fd = -1;

    ~Watch() { close_fd(); }
    void close_fd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool open(const std::string& path) {
        if (fd >= 0 && folder == path) return true;
        close_fd();
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
        if (::inotify_add_watch(fd, path.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY) < 0) {
            close_fd();
            return false;
        }
        folder = path;
        return true;
    }
    void drain() {
        alignas(inotify_event) char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
};

}  // namespace

Change wait_change(const std::filesystem::path& folder, int timeout_ms) {
    thread_local Watch watch;
    if (!watch.open(folder.string())) return Change::unavailable;
    pollfd p{watch.fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeout_ms < 1 ? 1 : timeout_ms);
    if (rc < 0) {
        watch.close_fd();
        return Change::unavailable;
    }
    if (rc == 0) return Change::timed_out;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        watch.close_fd();
        return Change::unavailable;
    }
    watch.drain();
    return Change::changed;
}

}  // namespace belnox::platform
