#!/usr/bin/env bash
# Installs what is missing, builds the linux, linux-arm64 and windows presets and makes the
# packages: build/packages/pacelock-soundplayer_<version>_amd64.deb and _arm64.deb, and
# build/packages/pacelock-soundplayer-<version>-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh linux linux-arm64 windows
rm -rf build/packages
for preset in linux linux-arm64 windows; do
  (cd "build/$preset" && cpack -B "$PWD/../packages" >/dev/null)
done
rm -rf build/packages/_CPack_Packages
ls build/packages/*.deb build/packages/*.zip
