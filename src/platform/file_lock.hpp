#pragma once
// An exclusive lock on a lock file, held for the object's lifetime. It works across
// threads and across processes (a headless bridge and the window may share one record
// file), so every writer of a shared file takes it around its whole change.

#include <filesystem>

namespace belnox::platform {

// The lock file that guards a shared file: the file's name plus ".lock".
std::filesystem::path lock_path_for(const std::filesystem::path& file);

class FileLock {
public:
    // Blocks until the lock is held; locked() is false when the lock file cannot be opened.
    // With wait off it only tries: locked() is also false while another holds it.
    explicit FileLock(const std::filesystem::path& lock_file, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return locked_; }

private:
    bool locked_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace belnox::platform
