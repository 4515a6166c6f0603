/*
 * Leaves the large-page hint empty on Windows, so callers need no platform check.
 */
#include "platform/large_pages.hpp"

namespace belnox::platform {

void prefer_large_pages(void*, std::size_t) {}

}  // namespace belnox::platform
