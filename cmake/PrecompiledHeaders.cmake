# Precompiled headers. Most of an unoptimised compile of our sources is spent
# parsing the same headers from outside the project (the standard library,
# Boost, Thrift, GoogleTest), so the large libraries and every test suite
# parse them once into a precompiled header that their sources use. Only
# headers from outside the project go in: a change to one of our headers
# rebuilds the sources that include it and no others, and every source still
# includes what it uses itself (the GCC builds, which use none, check that).
# Our own headers that most of a suite's programs include (generated protocol
# headers among them) were tried in the suites' headers too: the programs
# then took as long or longer to compile, and the headers longer to build.
# With clang only: GCC's precompiled headers must match each source's flags
# exactly and pay less.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_brantel_pch_default ON)
else()
  set(_brantel_pch_default OFF)
endif()
option(BRANTEL_PCH "Precompile the headers common to the large libraries and the tests (clang)" ${_brantel_pch_default})

# The standard and Boost headers that most of our sources include, directly or
# through our headers.
set(BRANTEL_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <ctime>
  <fstream> <functional> <list> <map> <memory> <mutex> <set> <sstream> <string> <thread> <utility>
  <vector>
  <boost/date_time/posix_time/posix_time_types.hpp> <boost/filesystem.hpp> <boost/function.hpp>)

# brantel_precompile_headers(<target> [<headers...>]): <target>'s sources use a
# precompiled header of BRANTEL_PCH_HEADERS and <headers...>.
function(brantel_precompile_headers target)
  if(BRANTEL_PCH)
    target_precompile_headers(${target} PRIVATE ${BRANTEL_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# Unity builds. With clang the large hand-written libraries also compile their
# sources a few at a time, each batch as one translation unit that includes
# them: the headers that the batch shares are parsed and their inline code and
# templates compiled once per batch rather than once per source. The GCC
# builds compile every source alone, which checks that each one includes what
# it uses and that names private to one source stay distinct.
option(BRANTEL_UNITY "Compile the large libraries' sources in batches (clang)" ${_brantel_pch_default})

# brantel_unity_build(<target> [BATCH_SIZE <n>] [SKIP <sources...>]): <target>
# compiles its sources <n> at a time (8 by default); the sources in SKIP, and
# generated sources, alone.
function(brantel_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "SKIP" ${ARGN})
  if(NOT BRANTEL_UNITY)
    return()
  endif()
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE 8)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH_SIZE})
  if(ARG_SKIP)
    set_source_files_properties(${ARG_SKIP} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
