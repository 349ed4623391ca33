# Precompiled headers. Most of an unoptimised compile of our sources is spent
# parsing the same headers from outside the project (the standard library,
# Boost, Thrift, GoogleTest), so the large libraries and every test suite
# parse them once into a precompiled header that their sources use. Only
# headers from outside the project go in: a change to one of our headers
# rebuilds the sources that include it and no others, and every source still
# includes what it uses itself (the GCC builds, which use none, check that).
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
