#!/usr/bin/env bash
# Builds every deliverable with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. Pass --tsan to use ThreadSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

sanitize="address,undefined"
dir=build/asan
# Clang builds the sanitized tree in about three quarters of GCC's time, and
# its sanitized programs start faster (the suite starts one per test case).
# With clang the large libraries and the test suites also parse their common
# headers once, into precompiled headers (cmake/PrecompiledHeaders.cmake),
# which takes about a fifth off the whole build on two cores, and the large
# hand-written libraries compile their sources in batches of eight (unity
# builds), which takes about a third off their own compile time.
# ThreadSanitizer stays with GCC: clang links its runtime's allocation
# functions into every program whole, and the tests that replace them to
# make allocations fail could not link.
compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
if [ "${1:-}" = "--tsan" ]; then
  sanitize="thread"; dir=build/tsan; shift
  compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
fi

# One test job per core: most of the suite's time is the start-up of its
# sanitized programs (one start per test case), which is work for a core, so
# more jobs than cores did not make it finish sooner on two cores.
jobs=$(nproc)
# Unoptimised: the generated protocol code compiles in half the time at -O0,
# and the suite, which mostly waits on peers and timers, runs as fast.
cmake -S . -B "$dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DBRANTEL_SANITIZE="$sanitize" -DBRANTEL_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cd "$dir"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
