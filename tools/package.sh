#!/usr/bin/env bash
# Installs what is missing, builds the Linux, 64-bit ARM and Windows presets and makes the
# packages: build/packages/pacelock-soundplayer_<version>_amd64.deb and _arm64.deb, and
# build/packages/pacelock-soundplayer-<version>-win64.zip.
# Usage: package.sh [LINUX_PRESET ARM64_PRESET WINDOWS_PRESET] (default: linux linux-arm64 windows)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
((${#presets[@]})) || presets=(linux linux-arm64 windows)
bash tools/install-deps.sh
bash tools/build.sh "${presets[@]}"
rm -rf build/packages
# Each preset builds into build/PRESET, but ci-linux shares the bench preset's tree.
tree() { if [ "$1" = ci-linux ]; then echo build/bench; else echo "build/$1"; fi; }
for preset in "${presets[@]}"; do
  (cd "$(tree "$preset")" && cpack -B "$PWD/../packages" >/dev/null)
done
rm -rf build/packages/_CPack_Packages
ls build/packages/*.deb build/packages/*.zip
