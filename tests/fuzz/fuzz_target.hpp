#pragma once
// One fuzz target per input class:
//
//   BELNOX_FUZZ_TARGET(alert) { ... data, size ... }
//
// In a fuzzing build (clang, -DBELNOX_FUZZ=ON, scripts/fuzz) the file is a libFuzzer
// program of its own and the body is its LLVMFuzzerTestOneInput. In the ordinary tests the
// bodies are entries of one table, and fuzz_tests replays every input kept under
// tests/fuzz/corpus/<name> through them, so a crash once found stays found.
//
// A body must take any bytes; what it checks beyond "no crash" it checks with require().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);
std::map<std::string, Target>& targets();
struct Register {
    Register(const char* name, Target t) { targets()[name] = t; }
};

// A property every input must keep; breaking it ends the program as a crash would.
void require(bool holds, const char* what);

// The input as text, and cut at each "\n---\n" into its parts.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
std::vector<std::string> parts(std::string_view input, std::size_t at_most);

// A folder of this process for files a target writes (in memory where the system has it).
std::filesystem::path scratch();
// Writes bytes to scratch()/name and returns the path.
std::filesystem::path put(const std::string& name, std::string_view bytes);
// No log lines (the library logs through one sink).
void quiet();

}  // namespace belnox::fuzz

#ifdef BELNOX_FUZZ_MAIN
#define BELNOX_FUZZ_TARGET(name)                                                        \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size);                \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        fuzz_##name(data, size);                                                        \
        return 0;                                                                       \
    }                                                                                   \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define BELNOX_FUZZ_TARGET(name)                                               \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size);       \
    static const ::belnox::fuzz::Register register_##name(#name, fuzz_##name); \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
