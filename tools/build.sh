#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows), each as the preset says,
# with a compiler on every processor (each needs well under 1 GiB).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
((${#presets[@]})) || presets=(linux windows)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
