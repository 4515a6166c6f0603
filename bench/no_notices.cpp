// Preloaded into `belnox bridge` by the latency benchmark (LD_PRELOAD): inotify cannot be
// set up, as on a folder whose changes cannot be watched, so the bridge polls its spool.
#include <cerrno>

extern "C" int inotify_init() {
    errno = ENOSYS;
    return -1;
}

extern "C" int inotify_init1(int) {
    errno = ENOSYS;
    return -1;
}
