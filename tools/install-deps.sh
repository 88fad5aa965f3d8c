#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, packaging and benchmarking need, where
# missing. With --report also what bench/report.py needs: matplotlib for its plots and mpg123.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config python3 util-linux
  libgtest-dev googletest
  g++-mingw-w64-x86-64-posix wine wine64
  libasound2-dev libasound2-plugins alsa-utils pulseaudio pulseaudio-utils
  # PipeWire with its PulseAudio server, beside PulseAudio (the tests start each privately)
  pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon
  lame sox libsox-fmt-mp3
  libmpg123-dev libavcodec-dev libavutil-dev cpulimit time
  # bench/pacelock_cost.py: the scheduler's trace of the targets running again
  linux-perf
  clang-14 libclang-rt-14-dev
  dpkg-dev file groff-base mandoc lintian
  # 64-bit ARM: the cross compiler, QEMU's user-mode emulator and Debian's arm64 libraries
  g++-aarch64-linux-gnu qemu-user
  libc6:arm64 libstdc++6:arm64 libasound2-dev:arm64 libasound2-plugins:arm64 libgtest-dev:arm64
)
[ "${1:-}" != --report ] || packages+=(python3-matplotlib mpg123)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # The arm64 libraries come through multiarch.
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
