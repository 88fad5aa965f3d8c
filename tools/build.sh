#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows).
# WARNINGS_AS_ERRORS=ON (as tools/test.sh sets it) adds -Werror to presets that lack it, and
# BUILD_BENCH=ON builds the benchmarks too.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
((${#presets[@]})) || presets=(linux windows)
options=()
[ -z "${WARNINGS_AS_ERRORS:-}" ] || options+=("-DWARNINGS_AS_ERRORS=$WARNINGS_AS_ERRORS")
for preset in "${presets[@]}"; do
  extra=("${options[@]}")
  [ "$preset" != linux ] || [ -z "${BUILD_BENCH:-}" ] || extra+=("-DBUILD_BENCH=$BUILD_BENCH")
  cmake --preset "$preset" "${extra[@]}" >/dev/null
  cmake --build --preset "$preset" -j 2
done
