#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   bash scripts/fuzz.sh [seconds-per-target] [target-name...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds=${1:-60}
shift || true
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQOVA_TESTS=OFF -DQOVA_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build/fuzz/fuzz/*/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
status=0
for t in "${targets[@]}"; do
  bin=$(find build/fuzz/fuzz -name "$t" -type f -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    echo "no fuzz target named $t" >&2
    status=1
    continue
  fi
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  echo "== $t for ${seconds}s"
  args=("$corpus")
  [ -d "fuzz/seeds/${t#fuzz_}" ] && args+=("fuzz/seeds/${t#fuzz_}")
  [ -d "fuzz/regressions/${t#fuzz_}" ] && args+=("fuzz/regressions/${t#fuzz_}")
  # New inputs go to the corpus (first folder), never into the committed seeds
  # or regressions.
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$t-" "${args[@]}" || status=1
done
exit $status
