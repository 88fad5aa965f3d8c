#!/usr/bin/env bash
# Builds the stand-ins for x86-64 and arm64 and runs them natively and the arm64 builds under
# qemu-aarch64, as the linux-arm64 preset's tests run. What each shows is written in its source.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for source in "$here"/*.cpp; do
  name=$(basename "$source" .cpp)
  g++ -std=c++20 -O2 -pthread "$source" -o "$work/$name-x86_64"
  aarch64-linux-gnu-g++ -std=c++20 -O2 -pthread "$source" -o "$work/$name-arm64"
done
for arch in x86_64 arm64; do
  emulator=()
  [ "$arch" = x86_64 ] || emulator=(qemu-aarch64 -L /)
  echo "== $arch ${emulator[*]:-natively}"
  "${emulator[@]}" "$work/message_passing-$arch"
  "${emulator[@]}" "$work/signal_dispositions-$arch"
  python3 "$here/exit_time.py" "${emulator[@]}" "$work/exit_on_interrupt-$arch"
  python3 "$here/realtime_signals.py" "${emulator[@]}" "$work/realtime_signals-$arch"
  for limit in 2600 60000 200000; do
    status=0
    output=$( (ulimit -v $limit; "${emulator[@]}" "$work/address_space-$arch") 2>&1) || status=$?
    echo "ulimit -v $limit: status $status, $(echo "$output" | tr '\n' ' ')"
  done
done
