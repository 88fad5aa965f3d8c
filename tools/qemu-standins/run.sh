#!/usr/bin/env bash
# Runs the stand-ins of the x86-64 and the arm64 build (built by CMake in each tree, beside this
# file's CMakeLists.txt) natively and the arm64 builds under qemu-aarch64, as the linux-arm64
# preset's tests run. What each shows is written in its source.
# Usage: run.sh [X86_64_TREE ARM64_TREE] (default: build/bench build/ci-linux-arm64, which
# tools/test.sh builds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
trees=("${1:-build/bench}" "${2:-build/ci-linux-arm64}")
for tree in "${trees[@]}"; do
  cmake --build "$tree" --target address_space exit_on_interrupt message_passing realtime_signals \
    signal_dispositions >/dev/null
done
for arch in x86_64 arm64; do
  emulator=()
  tree=${trees[0]}
  if [ "$arch" = arm64 ]; then
    emulator=(qemu-aarch64 -L /)
    tree=${trees[1]}
  fi
  bin="$tree/tools/qemu-standins"
  echo "== $arch ${emulator[*]:-natively}"
  "${emulator[@]}" "$bin/message_passing"
  "${emulator[@]}" "$bin/signal_dispositions"
  python3 "$here/exit_time.py" "${emulator[@]}" "$bin/exit_on_interrupt"
  python3 "$here/realtime_signals.py" "${emulator[@]}" "$bin/realtime_signals"
  for limit in 2600 60000 200000; do
    status=0
    output=$( (ulimit -v $limit; "${emulator[@]}" "$bin/address_space") 2>&1) || status=$?
    echo "ulimit -v $limit: status $status, $(echo "$output" | tr '\n' ' ')"
  done
done
