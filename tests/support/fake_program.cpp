#include "support/fake_program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace belnox::testing {
namespace fs = std::filesystem;

FakeProgram::FakeProgram(const fs::path& file, std::string argv0) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!fs::copy_file("/bin/sleep", file, fs::copy_options::overwrite_existing, ec)) return;
    if (argv0.empty()) argv0 = file.string();
    std::string seconds = "60";
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        return;
    }
    // Wait until the child has become the copy; before exec it still looks like us. The
    // executable link changes a moment before the new command line is in place, so wait
    // for both.
    const auto proc = fs::path("/proc") / std::to_string(pid_);
    for (int i = 0; i < 500 && !started_; ++i) {
        auto target = fs::read_symlink(proc / "exe", ec);
        std::ifstream cmdline(proc / "cmdline", std::ios::binary);
        std::string first;
        std::getline(cmdline, first, '\0');
        if (!ec && fs::equivalent(target, file, ec) && first == argv0)
            started_ = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FakeProgram::~FakeProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace belnox::testing
