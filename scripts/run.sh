#!/usr/bin/env bash
# Builds the deliverables (optimised, no sanitizers) and runs the main job: the
# stand-in host that loads the libraries and drives them against local peers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
# The host runs from the client bundle that the build stages.
exec build/release/Kavo.app/Contents/MacOS/Kavo "$@"
