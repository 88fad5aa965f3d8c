#!/usr/bin/env bash
# Makes the decoder benchmark's test material in bench/material/ (not committed): three minutes
# of synthesised stereo music at 44.1 kHz (plucked arpeggios, bass, pad, drums, background noise,
# with the instruments coming and going section by section), encoded with lame as
# 128 kbit/s joint stereo, 320 kbit/s, VBR -V0 and 64 kbit/s mono. The same commands give the
# same files every time (sox -R seeds its noise; lame is deterministic).
# lame -t leaves out the Xing/LAME info frame, so every decoder sees the same frames.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/material"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

rate=44100
chord_seconds=2
chord_count=90  # 90 chords of 2 s: three minutes
# I-vi-IV-V-iii-vi-ii-V in C: root in semitones above C4, then the third (4 major, 3 minor).
roots=(0 9 5 7 4 9 2 7)
thirds=(4 3 4 4 3 3 3 4)
# Which instruments play in each section of eight chords: arp bass pad drums (1 = plays).
sections=("1 0 0 0" "1 1 0 0" "1 1 0 1" "0 1 1 0" "1 1 1 1" "2 0 0 1"
          "0 0 1 0" "3 1 1 1" "0 1 0 1" "1 1 1 1" "1 0 1 0" "0 0 1 0")

# Semitones relative to A4 for sox's %n frequencies; C4 is 9 below.
note() { echo "%$(($1 - 9))"; }
rest() { echo "synth $1 sine 440 vol 0"; }

arp=() bass=() pad=() drums=()
for ((c = 0; c < chord_count; c++)); do
  root=${roots[c % 8]} third=${thirds[c % 8]}
  read -r arp_on bass_on pad_on drums_on <<<"${sections[c / 8]}"
  tones=($root $((root + third)) $((root + 7)) $((root + 12)))
  for step in 0 1 2 3 4 5 6 7; do
    pattern=(0 1 2 3 2 1 0 2)
    tone=${tones[${pattern[step]}]}
    case $arp_on in
      0) arp+=(: $(rest 0.25)) ;;
      1) arp+=(: synth 0.25 pluck "$(note $tone)") ;;
      2) arp+=(: synth 0.25 pluck "$(note $root)" synth 0.25 pluck mix "$(note $((root + third)))"
               synth 0.25 pluck mix "$(note $((root + 7)))") ;;
      3) arp+=(: synth 0.25 pluck "$(note $((tone + 12)))" synth 0.25 pluck mix "$(note $tone)") ;;
    esac
    if ((drums_on)); then
      case $step in
        0 | 4) drums+=(: synth 0.25 sine 150:40 fade 0 0.25 0.2) ;;
        2 | 6) drums+=(: synth 0.25 pinknoise bandpass 1800 1.5q fade 0 0.25 0.2) ;;
        *) drums+=(: synth 0.25 whitenoise vol 0.3 highpass 7000 fade 0 0.25 0.2) ;;
      esac
    else
      drums+=(: $(rest 0.25))
    fi
  done
  for beat in 0 1 2 3; do
    bass_tone=$((root - 24 + (beat % 2) * 7))
    if ((bass_on)); then
      bass+=(: synth 0.5 sawtooth "$(note $bass_tone)" lowpass 500 fade 0 0.5 0.35)
    else
      bass+=(: $(rest 0.5))
    fi
  done
  if ((pad_on)); then
    pad+=(: synth $chord_seconds triangle "$(note $root)" synth $chord_seconds triangle mix
          "$(note $((root + third)))" synth $chord_seconds triangle mix "$(note $((root + 7)))"
          tremolo 3 30 fade 0.3 $chord_seconds 0.4)
  else
    pad+=(: $(rest $chord_seconds))
  fi
done

layer() {  # layer NAME ARGS...: one mono track from a chain of synthesised segments
  local name=$1
  shift
  sox -R -n -r $rate -c 1 -b 16 "$work/$name.wav" "${@:2}"  # drop the leading ':'
}
layer arp "${arp[@]}"
layer bass "${bass[@]}"
layer pad "${pad[@]}"
layer drums "${drums[@]}"
total=$((chord_count * chord_seconds))
sox -R -n -r $rate -c 2 -b 16 "$work/noise.wav" synth $total pinknoise vol 0.03

# Each instrument its own place between the channels, then a little room and full scale.
sox -R -M "$work/arp.wav" "$work/bass.wav" "$work/pad.wav" "$work/drums.wav" "$work/band.wav" \
  remix 1v0.45,2v0.35,3v0.15,4v0.3 1v0.15,2v0.35,3v0.4,4v0.25
sox -R -m "$work/band.wav" "$work/noise.wav" "$work/music.wav" reverb 25 gain -n -1

lame --quiet -t -b 128 -m j "$work/music.wav" "$out/128k-joint.mp3"
lame --quiet -t -b 320 "$work/music.wav" "$out/320k.mp3"
lame --quiet -t -V 0 "$work/music.wav" "$out/vbr-v0.mp3"
lame --quiet -t -b 64 -m m "$work/music.wav" "$out/64k-mono.mp3"
ls -l "$out"
