#!/usr/bin/env bash
# Builds the stand-ins for x86-64 and arm64 and runs them: natively, and the arm64 build under
# qemu-aarch64 as the linux-arm64 preset's tests run. What they show is written in each source.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for source in "$here"/*.cpp; do
  name=$(basename "$source" .cpp)
  g++ -std=c++20 -O2 -pthread "$source" -o "$work/$name-x86_64"
  aarch64-linux-gnu-g++ -std=c++20 -O2 -pthread "$source" -o "$work/$name-arm64"
  echo "== $name, x86-64 natively:"
  "$work/$name-x86_64"
  echo "== $name, arm64 under qemu-aarch64:"
  qemu-aarch64 -L / "$work/$name-arm64"
done
