#!/usr/bin/env bash
# Installs the Debian 12 packages that a group of tasks needs, where missing.
# Usage: install-deps.sh [GROUP]
#   ci     (the default) building every preset, testing, packaging and benchmarking: what
#          tools/test.sh needs
#   play   building the tools for Linux and playing the demo sound (tools/play.sh); PulseAudio
#          only where no sound server answers
#   bench  ci and what bench/measure.py and bench/render.py --plots need besides: mpg123 and
#          matplotlib (--report is the same)
set -euo pipefail
play=(
  cmake ninja-build g++ pkg-config python3 libgtest-dev
  libasound2-dev libasound2-plugins
)
ci=(
  "${play[@]}" util-linux googletest
  g++-mingw-w64-x86-64-posix wine wine64
  alsa-utils pulseaudio pulseaudio-utils
  # PipeWire with its PulseAudio server, beside PulseAudio (the tests start each privately)
  pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon
  lame sox libsox-fmt-mp3
  libmpg123-dev libavcodec-dev libavutil-dev cpulimit time
  # bench/pacelock_cost/: the scheduler's trace of the targets running again
  linux-perf
  clang-14 libclang-rt-14-dev clang-format-14
  dpkg-dev file groff-base mandoc lintian
  # 64-bit ARM: the cross compiler, QEMU's user-mode emulator and Debian's arm64 libraries
  g++-aarch64-linux-gnu qemu-user
  libc6:arm64 libstdc++6:arm64 libasound2-dev:arm64 libasound2-plugins:arm64 libgtest-dev:arm64
)

# A PulseAudio or PipeWire server of this session that the ALSA pulse plugin can reach.
sound_server_answers() {
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  [ -n "${PULSE_SERVER:-}" ] || [ -S "$runtime/pulse/native" ] || [ -S "$runtime/pipewire-0" ]
}

case "${1:-ci}" in
  ci) packages=("${ci[@]}") ;;
  bench | --report) packages=("${ci[@]}" python3-matplotlib mpg123) ;;
  play)
    packages=("${play[@]}")
    sound_server_answers || packages+=(pulseaudio)
    ;;
  *)
    echo "usage: install-deps.sh [ci | play | bench]" >&2
    exit 2
    ;;
esac
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # The arm64 libraries come through multiarch.
  if printf '%s\n' "${missing[@]}" | grep -q ':arm64$'; then
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
