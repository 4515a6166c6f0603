#pragma once
// Large blocks of memory filled at once (the record statistics fill tens of megabytes) asked
// to be backed by large pages where the system offers them: each 4 KB page touched for the
// first time costs a fault, on a virtual machine about 11 µs (88 MB took 0.24 s).

#include <cstddef>
#include <vector>

namespace belnox::platform {

// A hint for [data, data + bytes), never required. Linux: madvise(MADV_HUGEPAGE) on the
// whole 2 MB pages inside it. Windows: nothing (large pages there need a privilege that a
// trader's account does not hold).
void prefer_large_pages(void* data, std::size_t bytes);

// Room for n elements, with the hint on all of it; only what is filled is ever touched.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    prefer_large_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace belnox::platform
