#!/usr/bin/env bash
# Installs what is missing, builds both tools for Linux and Windows, and plays the demo sound.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh linux windows
cd testdata/demo
exec ../../build/linux/SoundPlayer/SoundPlayer
