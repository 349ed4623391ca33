# brantel_fuzz_target(<name> SOURCES <files...> INPUTS <dirs...>
#                     [LIBS <targets...>] [FUZZ_LIBS <targets...>] [TEST_LIBS <targets...>]
#                     [DEFINITIONS <definitions...>] [INCLUDES <dirs...>])
#
# One fuzz target, in both builds that want it:
# - a fuzz build (BRANTEL_BUILD_FUZZERS, clang): the libFuzzer program <name>,
#   linked with LIBS and FUZZ_LIBS;
# - a test build (BRANTEL_BUILD_TESTS): the same sources with the stand-alone
#   replay driver (tools/testing/fuzz/FuzzReplayMain.cc, compiled once for
#   every target: brantel_fuzz_replay_main) as <name>_replay,
#   linked with LIBS and TEST_LIBS, and the test "fuzz_replay.<name>", which
#   hands it every kept input of the INPUTS folders. A target that no longer
#   builds fails the test build; a kept input that it no longer survives
#   fails the test.
function(brantel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INPUTS;LIBS;FUZZ_LIBS;TEST_LIBS;DEFINITIONS;INCLUDES" ${ARGN})
  if(BRANTEL_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "BRANTEL_BUILD_FUZZERS needs clang (CC=clang CXX=clang++)")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${ARG_FUZZ_LIBS})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(BRANTEL_BUILD_TESTS)
    if(NOT TARGET brantel_fuzz_replay_main)
      add_library(brantel_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tools/testing/fuzz/FuzzReplayMain.cc)
    endif()
    add_executable(${name}_replay ${ARG_SOURCES})
    target_link_libraries(${name}_replay PRIVATE brantel_fuzz_replay_main ${ARG_LIBS} ${ARG_TEST_LIBS})
    target_include_directories(${name}_replay PRIVATE ${ARG_INCLUDES})
    target_compile_definitions(${name}_replay PRIVATE ${ARG_DEFINITIONS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${ARG_INPUTS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz" TIMEOUT 300)
  endif()
endfunction()
