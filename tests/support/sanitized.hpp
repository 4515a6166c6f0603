#pragma once
// Sanitizer builds run several times slower: tests that race a clock (an age limit, a time
// limit) give them that much more, and checks that sanitizers defeat (flat memory: they hold
// freed memory back) stay out of them.

namespace belnox::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
inline constexpr double SANITIZED_SLOWER = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
inline constexpr double SANITIZED_SLOWER = 2;
#else
inline constexpr bool SANITIZED = false;
inline constexpr double SANITIZED_SLOWER = 1;
#endif

}  // namespace belnox::testing
