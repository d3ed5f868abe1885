#!/usr/bin/env bash
# Sets up, builds the Release daemon and runs it in the foreground: on the
# main network with the default data folder ($HOME/.morvantisv) unless the
# arguments say otherwise; they are passed to the daemon as they are
# (bash scripts/daemon.sh --testnet). Ctrl-C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVA_TESTS=OFF >/dev/null
daemon=build/release/src/daemon/morvantisvd
if grep -q "^build src/daemon/morvantisvd:" build/release/build.ninja; then
  cmake --build build/release -j "$(nproc)" --target morvantisvd
  # exec: the daemon takes this process's place, so Ctrl-C reaches it alone.
  exec "$daemon" "$@"
fi
cmake --build build/release -j "$(nproc)"
echo "The daemon is not built yet. What is built: the libraries under build/release/src/"
echo "and the tools below (run 'bash scripts/test.sh' for the tests):"
find build/release/src -maxdepth 3 -type f -perm -u+x ! -name '*.so' -printf '  %p\n' 2>/dev/null | sort
