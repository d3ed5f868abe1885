#!/usr/bin/env bash
# Builds the Release benchmarks and runs them (all, or those named).
#   bash scripts/bench.sh                 every bench_* program
#   bash scripts/bench.sh crypto [args]   only bench_crypto, with Google Benchmark args
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVA_TESTS=OFF -DQOVA_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
if [ $# -gt 0 ]; then
  name=$1; shift
  exec "build/bench/bench/$name/bench_$name" "$@"
fi
for b in build/bench/bench/*/bench_*; do
  [ -x "$b" ] && "$b"
done
