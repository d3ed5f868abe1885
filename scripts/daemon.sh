#!/usr/bin/env bash
# Sets up, builds the Release programs and starts the node daemon.
# Arguments are passed to the daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
daemon=build/release/src/daemon/morvantisvd
if [ -x "$daemon" ]; then
  exec "$daemon" "$@"
fi
echo "The daemon is not built yet. What is built: the libraries under build/release/src/"
echo "and the tools below (run 'bash scripts/test.sh' for the tests):"
find build/release/src -maxdepth 3 -type f -perm -u+x ! -name '*.so' -printf '  %p\n' 2>/dev/null | sort
