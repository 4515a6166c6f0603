# What keeps a build on two cores short. Each choice was measured; see the README.
#
# lld links the big executables in a third of the time of ld.bfd.
if(NOT MSVC AND NOT CMAKE_LINKER_TYPE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" BELNOX_HAVE_LLD)
  if(BELNOX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information stays (crash reports, gdb), but the executables carry it compressed:
# most of it is the spelled-out type names of Asio and Beast.
if(NOT MSVC AND CMAKE_BUILD_TYPE MATCHES "RelWithDebInfo|Debug")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" BELNOX_HAVE_COMPRESS_DEBUG)
  if(BELNOX_HAVE_COMPRESS_DEBUG)
    add_link_options(-Wl,--compress-debug-sections=zlib)
  endif()
endif()

# Unity builds: the files of one folder compile as a few large units, so each heavy header
# (JSON, CLI11, fmt) is parsed once per batch instead of once per file. Measured on two
# cores: batches of 8 build the tree from clean in 641 CPU-s and rebuild it after a touched
# common header in 3.0 min, but an edited library .cpp costs 23-27 s (its whole batch);
# batches of 4 cost 725 CPU-s from clean and 3.7 min after a header, and 16 s per edit.
set(BELNOX_UNITY_BATCH 8 CACHE STRING "Files per unity unit (4 suits a long edit loop)")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BELNOX_UNITY_BATCH})

# belnox_network_sources(<file>...): the files that instantiate WebSocket-over-TLS templates.
# Line tables only: full debug information of those templates is most of the build's size
# and a good part of its time. These files are also kept out of unity batches (a file with
# its own options always is), so each stays a unit of its own.
function(belnox_network_sources)
  if(NOT MSVC)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -g1)
  endif()
endfunction()

# Tests need no heavy optimisation and, in a build with debug information, only its line
# tables (a failure's backtrace keeps its files and lines; gdb on a test's variables wants a
# Debug build, which this leaves alone): 12 % less CPU per test unit. The library they test
# keeps both.
function(belnox_quick_compile target)
  if(NOT MSVC AND CMAKE_BUILD_TYPE MATCHES "RelWithDebInfo|Release")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(NOT MSVC AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()
