// The floor: the least a program can do on this machine between a signal file and its order.
// It waits on the folder's change notices (inotify) — or, with --poll, lists the folder at
// that interval — and for each new sig_*.txt reads it and sends one buy over an HTTPS
// connection it opened before the first signal and keeps open. No decision, no records, no
// second thread: whatever BELNOX adds is measured against this. Like BELNOX's order workers,
// it keeps its connection warm with a light call when it has been idle for 30 s (libcurl
// drops a connection idle for 118 s, the simulator one idle for 120 s).
//
// With --journal FILE it also appends one line to FILE and waits until it is on the disk
// before each buy: the least an order that must survive a power cut can cost here, as
// BELNOX's order journal must do the same.
//
//   bench_floor --spool DIR --rest https://127.0.0.1:PORT --ca FILE --key KEY [--poll 0.05]
//               [--journal FILE]
//
// Prints "ready" once the connection is open and the watch is set; ends on SIGTERM.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopping = 0;
extern "C" void on_term(int) { stopping = 1; }

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct Client {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string base;
    std::chrono::steady_clock::time_point last;

    bool post(const std::string& path, const std::string& body) {
        curl_easy_setopt(easy, CURLOPT_URL, (base + path).c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        last = std::chrono::steady_clock::now();
        return curl_easy_perform(easy) == CURLE_OK;
    }
    void keep_warm() {
        if (std::chrono::steady_clock::now() - last > std::chrono::seconds(30))
            post("/v1/trading/health", "{}");
    }
};

bool is_signal(const char* name) {
    const std::size_t n = std::strlen(name);
    return n > 8 && std::strncmp(name, "sig_", 4) == 0 && std::strcmp(name + n - 4, ".txt") == 0;
}

int journal_fd = -1;

// Line 2 is "Family:ASSET High 15sec": the order is ASSET's 15-second HIGHLOW contract.
void order(Client& c, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    const auto colon = line2.find(':'), blank = line2.find(' ', colon + 1);
    if (colon == std::string::npos || blank == std::string::npos) return;
    const std::string asset = line2.substr(colon + 1, blank - colon - 1);
    const char* side = line2.compare(blank + 1, 4, "High") == 0 ? "HIGH" : "LOW";
    if (journal_fd >= 0) {
        const std::string line = path + "\n";
        if (::write(journal_fd, line.data(), line.size()) < 0 || ::fdatasync(journal_fd) != 0)
            return;
    }
    c.post("/v1/trading/buy", "{\"contract\":\"" + asset + "|FD|15S|HIGHLOW|" + side +
                                  "\",\"amount\":1000,\"order_type\":\"market\"}");
    ::unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, rest, ca, key, journal;
    double poll_sec = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--spool") folder = argv[i + 1];
        if (k == "--rest") rest = argv[i + 1];
        if (k == "--ca") ca = argv[i + 1];
        if (k == "--key") key = argv[i + 1];
        if (k == "--poll") poll_sec = std::atof(argv[i + 1]);
        if (k == "--journal") journal = argv[i + 1];
    }
    if (!journal.empty()) {
        journal_fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (journal_fd < 0) {
            std::fprintf(stderr, "floor: cannot write %s\n", journal.c_str());
            return 1;
        }
    }
    std::signal(SIGTERM, on_term);
    std::signal(SIGINT, on_term);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Client c;
    c.base = rest;
    c.easy = curl_easy_init();
    for (std::string h :
         {"Authorization: Bearer " + key, std::string("Content-Type: application/json"),
          std::string("Accept: application/json"), std::string("Connection: keep-alive"),
          std::string("Expect:")})
        c.headers = curl_slist_append(c.headers, h.c_str());
    curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, c.headers);
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c.easy, CURLOPT_CAINFO, ca.c_str());
    if (!c.post("/v1/trading/health", "{}")) {
        std::fprintf(stderr, "floor: no connection to %s\n", rest.c_str());
        return 1;
    }

    if (poll_sec > 0) {
        std::set<std::string> seen;
        std::printf("ready\n");
        std::fflush(stdout);
        while (!stopping) {
            if (DIR* d = ::opendir(folder.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (is_signal(e->d_name) && seen.insert(e->d_name).second)
                        order(c, folder, e->d_name);
                ::closedir(d);
            }
            c.keep_warm();
            std::this_thread::sleep_for(std::chrono::duration<double>(poll_sec));
        }
        return 0;
    }

    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        std::fprintf(stderr, "floor: cannot watch %s\n", folder.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    alignas(inotify_event) char buf[8192];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            c.keep_warm();
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            if (ev->len > 0 && is_signal(ev->name)) order(c, folder, ev->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    return 0;
}
