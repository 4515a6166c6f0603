# Cross-compiling for Windows with Debian's MinGW-w64 (posix threads, so std::thread and
# std::mutex work). -DBELNOX_MINGW_ARCH=i686 gives 32-bit programs; x86_64 is the default.
#
#   cmake -S tests/win -B build-win/x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
if(NOT BELNOX_MINGW_ARCH)
  set(BELNOX_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${BELNOX_MINGW_ARCH})
set(triple ${BELNOX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs run where no MinGW runtime DLLs are installed (a bare Wine prefix, a user's PC).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Libraries cross-built for this target (scripts/win-program) are found there too.
if(BELNOX_MINGW_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BELNOX_MINGW_DEPS})
endif()
