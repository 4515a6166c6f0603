/*
 * Shows a notification on Linux by finding notify-send on PATH and spawning it directly, with
 * title and body as separate arguments. The calling thread polls the child until it exits or the
 * timeout passes, and only a normal exit with status 0 counts as shown.
 */
#include "platform/toast_shell.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace belnox::platform {
namespace {

// Checks each colon-separated PATH entry in order and returns the first executable match; empty
// when PATH is unset or nothing matches.
std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string p = path;
    std::size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::filesystem::path candidate =
            std::filesystem::path(p.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

}  // namespace

ToastResult show_toast(const std::string& title, const std::string& body, const std::string&,
                       double timeout) {
    std::string exe = find_in_path("notify-send");
    if (exe.empty()) return {false, "Windows ではありません"};
    // The "--" ends notify-send's options, so a title or body that starts with a dash is still
    // shown as text.
    std::vector<std::string> args{exe, "--app-name=KAVO 自動発注ブリッジ", "--", title, body};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return {false, "★出せません: notify-send を起動できません"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    // Polls every 20 ms; once past the deadline the child is killed and then reaped with a
    // blocking wait so no zombie remains.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {false, "★出せません: 時間切れ"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, "出しました"};
    return {false, "notify-send が失敗しました"};
}

}  // namespace belnox::platform
