// The desktop window's start: from launching the program to its first painted window, and
// the memory it holds once idle. The parent launches this same program as a child (so the
// figure includes process start and loading Qt), the child builds the window as belnox-app
// does (look, splash, main window) and reports its first paint on a pipe.
//
//   bench_app_first_paint [runs]     (runs the window on Qt's offscreen platform)
#include "app/main/main_window.hpp"
#include "app/splash.hpp"
#include "app/startup.hpp"
#include "app/theme.hpp"
#include "decision/settings.hpp"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            std::printf("painted\n");
            std::fflush(stdout);
        }
        return false;
    }
};

int child(int argc, char** argv) {
    QApplication application(argc, argv);
    belnox::app::prepare_application();
    auto splash =
        std::make_unique<belnox::app::Splash>("BELNOX", "theoption専用の自動売買ソフト", "v0.9.0");
    belnox::app::AppOptions options;
    options.exit_guard = false;
    belnox::app::App window(splash.get(), options);
    splash->done();
    FirstPaint first;
    window.installEventFilter(&first);
    window.show();
    // Idle for a while with its timers and the alert watcher running, then report memory.
    QTimer::singleShot(5000, [&] {
        std::printf("rss %ld\n", rss_kib());
        std::fflush(stdout);
        window.close();
    });
    application.exec();
    return 0;
}

// Launches the child and returns milliseconds to its first paint and its idle memory.
std::pair<double, long> one_run(const char* self) {
    int out[2];
    if (pipe(out) != 0) return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child_flag[] = "--child";
    char* args[] = {const_cast<char*>(self), child_flag, nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, args, environ) != 0) return {-1, -1};
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128];
    double ms = -1;
    long rss = -1;
    while (std::fgets(line, sizeof line, in)) {
        std::string text(line);
        if (text.rfind("painted", 0) == 0)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (text.rfind("rss ", 0) == 0) rss = std::atol(text.c_str() + 4);
    }
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return {ms, rss};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A program folder of its own, with a few families as a user would have.
    auto home =
        std::filesystem::temp_directory_path() / ("belnox-bench-app-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("BELNOX_HOME", home.c_str(), 1);
    setenv("BELNOX_SEAL_KEY_FILE", (home / "seal.key").c_str(), 1);
    setenv("APPDATA", (home / "appdata").c_str(), 1);
    belnox::decision::Signals sigs;
    for (const char* name : {"Kestrel", "Summit", "Flint", "Marsh", "Orbit"})
        sigs.emplace(name, belnox::decision::new_signal(name));
    if (!belnox::decision::save(sigs)) std::fprintf(stderr, "settings not written\n");

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> times;
    long rss = -1;
    for (int i = 0; i < runs; ++i) {
        auto [ms, kib] = one_run("/proc/self/exe");
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no paint reported\n", i + 1);
            continue;
        }
        times.push_back(ms);
        rss = std::max(rss, kib);
    }
    std::filesystem::remove_all(home);
    if (times.empty()) return 1;
    std::sort(times.begin(), times.end());
    std::printf("start to first paint (%zu runs): median %.0f ms, best %.0f ms, worst %.0f ms\n",
                times.size(), times[times.size() / 2], times.front(), times.back());
    std::printf("idle memory after 5 s (resident): %.1f MiB\n", rss / 1024.0);
    return 0;
}
