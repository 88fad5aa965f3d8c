#!/usr/bin/env bash
# Makes the demo sound renderSound.mp3: a rising E-major chime of four plucked notes with a
# little room, about 3 seconds, 44100 Hz stereo, 192 kbit/s MPEG-1 Layer III.
# Needs sox and lame (tools/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# note NAME PITCH START_SECONDS LEFT_GAIN RIGHT_GAIN
note() {
  sox -R -n -r 44100 -b 16 -c 2 "$work/$1.wav" synth 2.8 pluck "$2" gain -10 \
    pad "$3" 0 remix 1v"$4" 1v"$5"
}
note n1 E5 0.00 1.0 0.6
note n2 G#5 0.16 0.8 0.8
note n3 B5 0.32 0.6 1.0
note n4 E6 0.48 0.8 0.8

sox -R -m "$work"/n1.wav "$work"/n2.wav "$work"/n3.wav "$work"/n4.wav "$work/chime.wav" \
  highpass 40 reverb 35 50 60 100 10 trim 0 3.2 fade t 0.005 3.2 0.8 norm -3
lame --quiet -q 2 -b 192 "$work/chime.wav" renderSound.mp3
