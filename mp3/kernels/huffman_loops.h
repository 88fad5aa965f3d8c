#pragma once
// The loops of Huffman decoding (the stage is mp3/huffman.cpp), over the tables of
// huffman_tables.h: they move two spectra's cursors (line_cursor.h) from their first bit to
// their last decoded line. They are always inlined into the function that fixes their
// instruction set: DecodeSpectraPortable (huffman_portable.cpp) for every processor, and on
// x86-64 a version with BMI2's shifts, whose counts need no mask and leave the flags alone
// (x86/huffman_bmi2.cpp).
//
// The pairs (and quads) are looked up kFastBits at a time, and the 64-bit window of the stream
// is taken again from the bit position after every five: five look-ups of at most kFastBits
// fit in the 57 bits a fresh window is sure to hold, so no test per pair decides when to reload.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mp3/bit_reader.h"
#include "mp3/kernels/huffman_tables.h"
#include "mp3/kernels/line_cursor.h"
#include "mp3/layer3.h"
#include "mp3/tables/tables.h"

namespace mp3::huffman {

// One value of a pair that is not in its fast entry: x (0..15) and its linbits and sign from the
// top of `word`, which they leave; without branches.
[[gnu::always_inline]] inline float TakeValue(std::uint32_t x, int linbits, std::uint64_t& word,
                                              int& used) {
  const int escape_bits = x == 15 ? linbits : 0;
  // Two shifts, so that no linbits shift by 64.
  x += static_cast<std::uint32_t>((word >> 1) >> (63 - escape_bits));
  word <<= escape_bits;
  const int has_sign = x != 0;
  const std::uint32_t sign =
      static_cast<std::uint32_t>(word >> 63) & static_cast<std::uint32_t>(has_sign);
  word <<= has_sign;
  used += escape_bits + has_sign;
  std::uint32_t bits;
  std::memcpy(&bits, kPowFourThirds + x, sizeof bits);
  bits |= sign << 31;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The pair at bit `position` of a slow entry with its code word (entry != kSlow): its linbits
// and signs did not fit in the fast entry. Returns the bit position after the pair.
[[gnu::always_inline]] inline std::size_t DecodeEscapedPair(const BitReader& reader,
                                                            std::size_t position,
                                                            std::uint16_t entry, int linbits,
                                                            float out[2]) {
  // A pair takes at most 19 + 2 * 13 + 2 bits, fewer than a window holds.
  int used = entry & 31;
  std::uint64_t word = WordAt(reader, position) << used;
  out[0] = TakeValue((entry >> 6) & 15u, linbits, word, used);
  out[1] = TakeValue((entry >> 10) & 15u, linbits, word, used);
  return position + static_cast<std::size_t>(used);
}

// Moves on to the next region when the current one is decoded.
[[gnu::always_inline]] inline void NextRegionIfDone(SpectrumCursor& cursor) {
  while (cursor.region < cursor.region_count && cursor.line >= cursor.regions[cursor.region].end) {
    if (++cursor.region < cursor.region_count) cursor.line = cursor.regions[cursor.region].begin;
  }
}

[[gnu::always_inline]] inline bool HasPairs(const SpectrumCursor& cursor) {
  return cursor.region < cursor.region_count;
}

// Decodes up to five pairs of the current region, or one that its fast entry does not decode.
[[gnu::always_inline]] inline void StepPairs(const BitReader& reader, const Region& region,
                                             SpectrumCursor& cursor) {
  const float* small = kSmallSignedPowers.data();
  const FastTable& fast = *region.fast;
  std::size_t position = cursor.position;
  int line = cursor.line;
  std::uint64_t word = WordAt(reader, position);
  std::uint16_t entry = 0;
  for (int k = 0; k < 5; ++k) {
    entry = fast[word >> (64 - kFastBits)];
    if (entry & kSlow) break;
    // Bit 5 of a fast entry is clear: its low six bits are the pair's length.
    word <<= entry & 63;
    position += entry & 31u;
    cursor.lines[line] = small[(entry >> 6) & 31];
    cursor.lines[line + 1] = small[entry >> 11];
    line += 2;
    if (line >= region.end) break;
  }
  if (entry & kSlow) {
    position = entry == kSlow ? DecodeLongPair(reader, position, *region.table, cursor.lines + line)
                              : DecodeEscapedPair(reader, position, entry, region.table->linbits,
                                                  cursor.lines + line);
    line += 2;
  }
  cursor.position = position;
  cursor.line = line;
}

// Whether the granule has lines for a count1 quad and bits before its end.
[[gnu::always_inline]] inline bool HasQuads(const SpectrumCursor& cursor) {
  return !cursor.empty && cursor.line <= kGranuleLines - 4 && cursor.position < cursor.end_position;
}

// Decodes up to five count1 quads while HasQuads.
[[gnu::always_inline]] inline void StepQuads(const BitReader& reader, SpectrumCursor& cursor) {
  const FastTable& quads = *cursor.quads;
  std::size_t position = cursor.position;
  int line = cursor.line;
  std::uint64_t word = WordAt(reader, position);
  for (int k = 0; k < 5; ++k) {
    const std::uint16_t entry = quads[word >> (64 - kFastBits)];
    // Bits 4 and 5 of a quad entry are clear.
    word <<= entry & 63;
    position += entry & 15u;
    std::memcpy(cursor.lines + line, kQuadValues[entry >> 6].data(), sizeof(float) * 4);
    line += 4;
    if (line > kGranuleLines - 4 || position >= cursor.end_position) break;
  }
  cursor.position = position;
  cursor.line = line;
}

// Decodes each spectrum's pairs and then its quads, the two spectra's steps alternating while
// both have some: each step's look-ups wait for the one before, and the processor runs the
// other spectrum's step meanwhile.
[[gnu::always_inline]] inline void DecodeBothSpectra(const BitReader& reader, SpectrumCursor& a,
                                                     SpectrumCursor& b) {
  NextRegionIfDone(a);
  NextRegionIfDone(b);
  while (HasPairs(a) && HasPairs(b)) {
    const Region& region_a = a.regions[a.region];
    const Region& region_b = b.regions[b.region];
    while (a.line < region_a.end && b.line < region_b.end) {
      StepPairs(reader, region_a, a);
      StepPairs(reader, region_b, b);
    }
    NextRegionIfDone(a);
    NextRegionIfDone(b);
  }
  for (SpectrumCursor* cursor : {&a, &b}) {
    while (HasPairs(*cursor)) {
      const Region& region = cursor->regions[cursor->region];
      while (cursor->line < region.end) StepPairs(reader, region, *cursor);
      NextRegionIfDone(*cursor);
    }
    cursor->line = std::max(cursor->line, cursor->big_end);
  }
  while (HasQuads(a) && HasQuads(b)) {
    StepQuads(reader, a);
    StepQuads(reader, b);
  }
  while (HasQuads(a)) StepQuads(reader, a);
  while (HasQuads(b)) StepQuads(reader, b);
}

}  // namespace mp3::huffman
