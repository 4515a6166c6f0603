#pragma once
// A fresh folder under the system temp folder, removed again at the end of the test.

#include <filesystem>
#include <string>

namespace belnox::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Puts an unreadable or odd store in place: `body` written to `path`, or with nullptr a
// folder where the file should be. Whatever stood there is removed first. False on failure.
[[nodiscard]] bool put_store(const std::filesystem::path& path, const char* body);

// Sets an environment variable for the scope and restores the previous value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace belnox::testing
