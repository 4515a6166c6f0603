#pragma once
// A running process that looks like a given Windows program from outside: a copy of
// /bin/sleep saved under the program's file name (so its kernel name is that name, as Wine
// sets it), optionally started with the Windows path Wine shows as argv[0]. Ended and
// reaped when the object goes away.

#include <sys/types.h>
#include <filesystem>
#include <string>

namespace belnox::testing {

class FakeProgram {
public:
    // file: where the copy is saved (its file name is the process's name); argv0: what the
    // process shows as its command (default: file).
    explicit FakeProgram(const std::filesystem::path& file, std::string argv0 = {});
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process runs the copy (exec has happened).
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace belnox::testing
