#include "platform/move_new.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace belnox::platform {

MoveNew move_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveNew::moved;
    if (errno == EEXIST) return MoveNew::exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return MoveNew::failed;
    // The file system cannot rename without replacing: a hard link claims the name just
    // as exclusively.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? MoveNew::exists : MoveNew::failed;
    ::unlink(from.c_str());
    return MoveNew::moved;
}

}  // namespace belnox::platform
