#!/usr/bin/env bash
# Makes the small MP3 files of SoundPlayer's error and edge cases in fixtures/, with sox and lame:
#   mpeg2.mp3        MPEG-2 Layer III (22050 Hz)
#   free_format.mp3  MPEG-1 Layer III with a free-format bit rate (200 kbit/s)
#   id3v2.mp3        MPEG-1 Layer III, 44100 Hz stereo, after an ID3v2 tag
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 0.3 sine 440 sine 660 gain -6
lame --quiet -b 32 --resample 22.05 "$work/tone.wav" fixtures/mpeg2.mp3
lame --quiet --freeformat -b 200 --resample 44.1 "$work/tone.wav" fixtures/free_format.mp3
lame --quiet -b 128 --id3v2-only --tt "Two tones" --ta "SoundPlayer tests" "$work/tone.wav" \
  fixtures/id3v2.mp3
