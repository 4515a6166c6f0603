#pragma once
// A program the benchmark starts and watches (Linux): its standard output line by line,
// each line stamped on arrival with the monotonic clock, its peak memory, and its end.
//
//   Child bridge({"/path/belnox", "bridge", "--spool", dir}, {"BELNOX_HOME=/tmp/x"});
//   auto at = bridge.wait_line("契約一覧を受信しました", 30);   // mono ns, or absent
//   bridge.peak_kb();   // VmHWM
//   bridge.stop();      // SIGTERM, then SIGKILL after 30 s

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace belnox::bench {

inline long long mono_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Child {
public:
    // extra_env: "NAME=value" entries put in front of this process's environment.
    Child(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env = std::move(extra_env);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        started_ns_ = mono_ns();
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    }
    ~Child() {
        stop();
        if (reader_.joinable()) reader_.join();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    long long started_ns() const { return started_ns_; }

    // The arrival time of the nth line (counted from line `from` on) containing `part`.
    std::optional<long long> wait_line(const std::string& part, double seconds,
                                       std::size_t from = 0, int nth = 1) {
        std::unique_lock lock(mu_);
        std::optional<long long> at;
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            int seen = 0;
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].second.find(part) != std::string::npos && ++seen == nth) {
                    at = lines_[i].first;
                    return true;
                }
            return closed_;
        });
        return at;
    }
    std::size_t line_count() {
        std::lock_guard g(mu_);
        return lines_.size();
    }
    std::string output() {
        std::lock_guard g(mu_);
        std::string all;
        for (const auto& [t, l] : lines_) all += l + "\n";
        return all;
    }

    // Peak resident memory so far (VmHWM), in kB; 0 when unknown.
    long peak_kb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }

    // SIGTERM; SIGKILL when it has not ended within `seconds`. Returns the exit status.
    int stop(double seconds = 30) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void read_lines(int fd) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            const long long at = mono_ns();
            pending.append(buf, static_cast<std::size_t>(n));
            std::lock_guard g(mu_);
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                lines_.emplace_back(at, pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard g(mu_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    long long started_ns_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::pair<long long, std::string>> lines_;
    bool closed_ = false;
};

}  // namespace belnox::bench
