#!/usr/bin/env bash
# Installs what is missing, builds the linux and windows presets and makes the packages:
# build/packages/pacelock-soundplayer_<version>_<arch>.deb and
# build/packages/pacelock-soundplayer-<version>-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh linux windows
rm -rf build/packages
for preset in linux windows; do
  (cd "build/$preset" && cpack -B "$PWD/../packages" >/dev/null)
done
rm -rf build/packages/_CPack_Packages
ls build/packages/*.deb build/packages/*.zip
