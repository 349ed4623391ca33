#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers, no tests) and runs the
# comparison programs several times. Each program sets our code against its
# peer in one run and prints one "ratio <row>: <x>x (aim ...)" line per
# comparison; this script gathers those lines over the runs and prints, per
# row, the median and the range.
#
#   bash scripts/bench.sh [runs]        (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBRANTEL_BUILD_BENCHMARKS=ON -DBRANTEL_BUILD_TESTS=OFF >/dev/null
# Each entry: a program and its arguments (the storage engine at two row
# counts, to show that its memory does not grow with the rows).
programs=(
  "bench/storage/storage_bench 100000"
  "bench/storage/storage_bench 1000000"
  "bench/http/brantel_http_bench"
  "bench/protocol/protocol_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true"
  "bench/protocol/gateway_call_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true"
  "bench/core/dataset_json_memory_bench"
  "bench/transfer/download_bench"
)
targets=()
for p in "${programs[@]}"; do
  read -r program _ <<<"$p"
  targets+=("$(basename "$program")")
done
cmake --build build/bench -j "$(nproc)" --target "${targets[@]}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for ((run = 1; run <= runs; ++run)); do
  for p in "${programs[@]}"; do
    echo "== run $run/$runs: $p" >&2
    # Only the ratio lines are kept; a failing program stops the script.
    read -r -a command <<<"$p"
    "build/bench/${command[0]}" "${command[@]:1}" 2>/dev/null | grep '^ratio ' | tee -a "$log" >&2
  done
done

python3 - "$log" "$runs" <<'EOF'
import re, statistics, sys
rows = {}
aims = {}
for line in open(sys.argv[1]):
    m = re.match(r"ratio (.+?): ([0-9.]+)x(?:\s*\((.*)\))?", line.strip())
    if not m:
        continue
    rows.setdefault(m.group(1), []).append(float(m.group(2)))
    if m.group(3):
        aims[m.group(1)] = m.group(3)
print(f"\n{'row':64} {'median':>8} {'range':>17}  aim  (over {sys.argv[2]} runs)")
for name, values in rows.items():
    rng = f"{min(values):.2f} to {max(values):.2f}"
    print(f"{name:64} {statistics.median(values):7.2f}x {rng:>17}  {aims.get(name, '')}")
EOF
