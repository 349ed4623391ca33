if(NOT BRANTEL_BUILD_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# brantel_add_tests(<prefix> LIBS <targets...> [LABELS <labels...>])
# One test program for each *_test.cc of the calling directory and its
# subfolders (the tests mirror the folders of the code they test), so that one
# file that does not build yet never stops the others. A program is named after
# its file alone, so test file names stay unique within one prefix.
function(brantel_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SOURCES" ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${prefix}_${_name})
    add_executable(${_target} ${_src} ${ARG_SOURCES})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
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
