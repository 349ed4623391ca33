# Applies BRANTEL_SANITIZE to every target of the tree.

# brantel_refuse_undefined(<target>): unresolved symbols in the shared library
# <target> are a link error, not a dlopen failure later. Clang links its
# sanitizer runtimes into executables only (GCC links its shared runtimes into
# libraries as well), so a library that clang built with sanitizers leaves the
# runtime's symbols to the executable that loads it, and the check would
# refuse every such library: it is left out of those builds only.
function(brantel_refuse_undefined target)
  if(NOT BRANTEL_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# brantel_peer_code(<target>): <target> only plays a peer or holds test data
# (the stock compiler's code, the generated case tables and the handlers that
# serve them): none of it is code of ours under test. Its own sources are
# compiled without address and undefined-behaviour checks and without debug
# information, which takes half or more off their compile time, and the test
# programs that link them register fewer instrumented globals at each start.
# Objects without these two checks link and run with checked ones; the checked
# code keeps every check. Under ThreadSanitizer an access that it does not see
# can make a false report, so there the target keeps the sanitizer.
function(brantel_peer_code target)
  target_compile_options(${target} PRIVATE -g0)
  if(BRANTEL_SANITIZE MATCHES "address|undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

if(BRANTEL_SANITIZE STREQUAL "")
  return()
endif()
string(REPLACE "," ";" _brantel_sanitizers "${BRANTEL_SANITIZE}")
set(_flags "-fsanitize=${BRANTEL_SANITIZE}" -fno-omit-frame-pointer)
if("undefined" IN_LIST _brantel_sanitizers)
  # A sanitizer report is a test failure, not a warning.
  list(APPEND _flags -fno-sanitize-recover=undefined)
endif()
if("thread" IN_LIST _brantel_sanitizers AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC warns at every atomic_thread_fence in Asio's headers that
  # ThreadSanitizer does not model fences; a report that this causes would
  # still fail its test, so the warnings only bury the build's output.
  list(APPEND _flags -Wno-tsan)
endif()
add_compile_options(${_flags})
add_link_options("-fsanitize=${BRANTEL_SANITIZE}")
