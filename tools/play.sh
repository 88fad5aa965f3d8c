#!/usr/bin/env bash
# Installs what playing needs where missing, builds both tools for Linux (the linux preset) and
# plays the demo sound. The Windows build and its cross compiler are tools/build.sh windows's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh play
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target Pacelock SoundPlayer
cd testdata/demo
exec ../../build/linux/SoundPlayer/SoundPlayer
