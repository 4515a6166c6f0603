# One interface target carries the language level, warnings and definitions of every target.
add_library(belnox_options INTERFACE)
target_compile_features(belnox_options INTERFACE cxx_std_20)
if(MSVC)
  # Beast and Asio instantiate more sections than one object file holds by default.
  target_compile_options(belnox_options INTERFACE /W4 /utf-8 /bigobj)
else()
  target_compile_options(belnox_options INTERFACE -Wall -Wextra -Wpedantic)
endif()
if(WIN32)
  # Windows 10 and later; Asio wants the version said, not guessed.
  target_compile_definitions(belnox_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
                             _WIN32_WINNT=0x0A00)
endif()
if(MINGW)
  target_compile_options(belnox_options INTERFACE -Wa,-mbig-obj)
endif()
# GCC takes a file included into another for a header, so in a unity unit every class of a
# .cpp file that uses that file's anonymous namespace (a test fixture, a queue item) would
# be reported as if a header exposed it.
if(BELNOX_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(belnox_options INTERFACE -Wno-subobject-linkage)
endif()
if(BELNOX_SANITIZE)
  target_compile_options(belnox_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(belnox_options INTERFACE -fsanitize=address,undefined)
endif()
if(BELNOX_TSAN)
  target_compile_options(belnox_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(belnox_options INTERFACE -fsanitize=thread)
endif()
# Fuzzing: the whole library carries libFuzzer's coverage marks and the sanitizers; only the
# fuzz programs link libFuzzer's main.
if(BELNOX_FUZZ)
  target_compile_options(belnox_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(belnox_options INTERFACE -fsanitize=address,undefined)
endif()
