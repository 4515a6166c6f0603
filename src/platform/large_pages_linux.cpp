#include "platform/large_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace belnox::platform {

void prefer_large_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t LARGE = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + LARGE - 1) & ~(LARGE - 1);
    const std::uintptr_t to = (begin + bytes) & ~(LARGE - 1);
    // A hint: a system without transparent large pages says no, and nothing changes.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace belnox::platform
