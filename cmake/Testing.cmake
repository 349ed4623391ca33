if(NOT BRANTEL_BUILD_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# The test programs' precompiled headers (cmake/PrecompiledHeaders.cmake): one
# per suite, which all of its programs reuse, with GoogleTest, the standard
# headers and Asio on top of the libraries' list. Asio's TLS layer is not in
# it: its error category, once included, needs OpenSSL at link time, so only
# the suites that link OpenSSL add it (HEADERS).
set(BRANTEL_TEST_PCH_HEADERS <gtest/gtest.h> <filesystem> <future> ${BRANTEL_PCH_HEADERS}
  <boost/asio.hpp>)

# brantel_test_headers(<name> LIBS <targets...> [HEADERS <headers...>])
# The precompiled header of one suite: an object library that compiles
# nothing of its own, with the suite's libraries so that its flags and
# definitions are the programs' own (clang refuses a precompiled header made
# with other flags, definitions or another kind of position independence).
# The programs add their own definitions on top; that is allowed.
function(brantel_test_headers name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(_empty ${CMAKE_BINARY_DIR}/brantel_test_headers.cc)
  file(CONFIGURE OUTPUT ${_empty} CONTENT "// The precompiled test headers are built along with this empty source.\n")
  add_library(${name} OBJECT ${_empty})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Compiled as the test programs are: position-independent executables.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_precompile_headers(${name} PRIVATE ${BRANTEL_TEST_PCH_HEADERS} ${ARG_HEADERS})
endfunction()

# brantel_add_tests(<prefix> LIBS <targets...> [LABELS <labels...>] [HEADERS <headers...>])
# One test program for each *_test.cc of the calling directory and its
# subfolders (the tests mirror the folders of the code they test), so that one
# file that does not build yet never stops the others. A program is named after
# its file alone, so test file names stay unique within one prefix. HEADERS
# adds headers from outside the project that the suite's files include, to the
# suite's precompiled header.
function(brantel_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SOURCES;HEADERS" ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  # A suite of one or two programs would spend more on its precompiled header
  # than it saves.
  list(LENGTH _tests _count)
  set(_use_pch OFF)
  if(BRANTEL_PCH AND _count GREATER_EQUAL 3)
    set(_use_pch ON)
    # One per call: a prefix used in two folders may link other libraries.
    set(_pch ${prefix}_test_headers)
    set(_index 1)
    while(TARGET ${_pch})
      math(EXPR _index "${_index} + 1")
      set(_pch ${prefix}_test_headers_${_index})
    endwhile()
    brantel_test_headers(${_pch} LIBS ${ARG_LIBS} HEADERS ${ARG_HEADERS})
    target_include_directories(${_pch} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${prefix}_${_name})
    add_executable(${_target} ${_src} ${ARG_SOURCES})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    if(_use_pch)
      target_precompile_headers(${_target} REUSE_FROM ${_pch})
    endif()
    # A test program starts once for each of its test cases. Linked
    # position-dependent, it needs no relocation at start-up (the address
    # sanitizer's descriptors of every global make millions of them), which
    # takes about a third off each start. ThreadSanitizer wants
    # position-independent programs.
    if(NOT BRANTEL_SANITIZE MATCHES "thread")
      target_link_options(${_target} PRIVATE -no-pie)
    endif()
    # The test cases are listed right after the link, in parallel with the
    # rest of the build, rather than one program after another when ctest
    # starts.
    gtest_discover_tests(${_target} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES LABELS "${prefix};${ARG_LABELS}" TIMEOUT 300)
  endforeach()
endfunction()
