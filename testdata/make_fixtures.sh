#!/usr/bin/env bash
# Makes the small MP3 fixtures in testdata/mp3/ with sox and lame: the decoder's, mp3dec's and
# SoundPlayer's tests all take theirs from here. The output is committed; run this again only to
# change the fixtures.
#
# 48 kHz at 128 kbit/s gives frames of exactly 384 bytes (no padding), so frames can be cut
# and spliced at multiples of 384. -t leaves out the Info frame where a test needs the first
# frame to carry sound.
set -euo pipefail
cd "$(dirname "$0")"
out=mp3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lame_quiet() { lame --quiet --noreplaygain "$@"; }

sox -n -r 48000 -c 2 -b 16 "$work/stereo48.wav" synth 0.3 sine 440 sine 660 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/stereo44.wav" synth 0.3 sine 440 sine 660 vol 0.5
sox -n -r 32000 -c 2 -b 16 "$work/stereo32.wav" synth 0.3 sine 330 sine 550 vol 0.5
sox -n -r 44100 -c 1 -b 16 "$work/mono44.wav" synth 0.3 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/sweep44.wav" synth 0.5 sine 100-8000 sine 8000-100 vol 0.7
sox -n -r 24000 -c 2 -b 16 "$work/stereo24.wav" synth 0.3 sine 440 sine 660 vol 0.5

# Plain streams at the three sample rates, mono, and VBR.
lame_quiet -t -b 128 "$work/stereo48.wav" "$out/stereo48_cbr128.mp3"
lame_quiet -b 128 "$work/stereo44.wav" "$out/stereo44_cbr128.mp3"
lame_quiet --resample 32 -b 96 "$work/stereo32.wav" "$out/stereo32_cbr96.mp3"
lame_quiet -m m -b 64 "$work/mono44.wav" "$out/mono44.mp3"
lame_quiet -V 2 "$work/sweep44.wav" "$out/vbr44.mp3"

# Other formats: MPEG-2 (24 kHz) and free format; refused.
lame_quiet -b 64 "$work/stereo24.wav" "$out/mpeg2_24khz.mp3"
lame_quiet --freeformat -b 128 "$work/stereo44.wav" "$out/freeformat.mp3"

# A leading ID3v2 tag as lame writes it.
lame_quiet --id3v2-only --tt Fixture --ta Tests -b 128 "$work/stereo44.wav" "$out/id3v2.mp3"

base="$out/stereo48_cbr128.mp3"
frame=384

# An ID3v2 tag whose last size byte has its top bit set: 0xc0 gives 192 bytes when the size
# bytes are combined unmasked (64 when masked to 7 bits). Byte 64 of the tag body holds a
# free-format header word that a masked reading would run into.
{
  printf 'ID3\x03\x00\x00\x00\x00\x00\xc0'
  head -c 64 /dev/zero
  printf '\xff\xfb\x04\x44'
  head -c 124 /dev/zero
  cat "$base"
} >"$out/id3v2_unmasked_size.mp3"

# A leading 128-byte TAG block that holds a free-format header word.
{
  printf 'TAG'
  printf '\xff\xfb\x04\x44'
  head -c 121 /dev/zero
  cat "$base"
} >"$out/tag_block.mp3"

# The last frame cut short in its main data.
head -c $((5 * frame + 200)) "$base" >"$out/cut_last_frame.mp3"

# Ends inside the first frame: no frame at all.
head -c 100 "$base" >"$out/cut_first_frame.mp3"

# Empty, and shorter than a tag's three bytes.
: >"$out/empty.mp3"
printf 'ID' >"$out/two_bytes.mp3"

# An ID3v2 tag that claims more bytes than the file holds.
{
  printf 'ID3\x03\x00\x00\x00\x00\x10\x00'
  head -c 100 /dev/zero
} >"$out/id3v2_cut.mp3"

# Garbage between frames 2 and 3 and between 5 and 6, among it bytes that look like a sync.
{
  head -c $((3 * frame)) "$base"
  printf 'garbage\xff\xe0\x00junk'
  head -c $((6 * frame)) "$base" | tail -c $((3 * frame))
  printf '\x00\x01\x02'
  tail -c +$((6 * frame + 1)) "$base"
} >"$out/garbage_between_frames.mp3"

# The stream without its first three frames: the new first frames point back into main data
# that is not there, and give silence.
tail -c +$((3 * frame + 1)) "$base" >"$out/cut_start.mp3"

# Three good frames, then a free-format stream: creation fails on the walk over the frames.
{
  head -c $((3 * frame)) "$base"
  cat "$out/freeformat.mp3"
} >"$out/freeformat_later.mp3"

# Three good frames, then an MPEG-2 stream: fails when the first MPEG-2 frame is decoded.
{
  head -c $((3 * frame)) "$base"
  cat "$out/mpeg2_24khz.mp3"
} >"$out/mpeg2_later.mp3"

# Music-like material, two tones under pink noise (sox's noise from its fixed seed, -R), for
# cuts at random starts: CBR with lame's Info frame, and VBR.
sox -R -n -r 44100 -c 2 -b 16 "$work/tones.wav" synth 2 sine 220 sine 330 tremolo 3 60 vol 0.5
sox -R -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 2 pinknoise vol 0.2
sox -R -m "$work/tones.wav" "$work/noise.wav" "$work/music44.wav"
lame_quiet -b 192 "$work/music44.wav" "$out/music44_cbr192.mp3"
lame_quiet -V 2 "$work/music44.wav" "$out/music44_vbr.mp3"

# Two ID3v2 tags at the start, as a tagger that does not know the first one adds its own: a
# plain first tag, then one with UTF-16 text (each string begins with the byte-order mark
# ff fe) or one with a JPEG-like cover whose comment markers ff fe 00 10 look like Layer I
# free-format headers, two of them within a free-format frame's reach.
tag_bytes() {
  local size
  read -r -a size < <(od -An -tu1 -j6 -N4 "$1")
  echo $((10 + (size[0] << 21 | size[1] << 14 | size[2] << 7 | size[3])))
}
{
  printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
  printf '\xff\xfe\x00\x10first comment\xff\xfe\x00\x10other comment'
  printf '\xff\xdb\x00\x43\x00'
  for i in $(seq 10 73); do printf "\\x$i\\xff\\xfb\\x90"; done  # MPEG-1 Layer III look-alikes
  printf '\xff\xfe\x00\x10third comment\xff\xd9'
} >"$work/cover.jpg"
lame_quiet -b 128 --id3v2-only --id3v2-utf16 --tt 'Título' --ta 'Ärtist' "$work/stereo44.wav" \
  "$work/utf16.mp3"
lame_quiet -b 128 --id3v2-only --ti "$work/cover.jpg" --tt Cover "$work/stereo44.wav" \
  "$work/cover.mp3"
first_tag=$(tag_bytes "$out/id3v2.mp3")
{
  head -c "$first_tag" "$out/id3v2.mp3"
  cat "$work/utf16.mp3"
} >"$out/two_tags_utf16.mp3"
{
  head -c "$first_tag" "$out/id3v2.mp3"
  cat "$work/cover.mp3"
} >"$out/two_tags_cover.mp3"

ls -l "$out"
