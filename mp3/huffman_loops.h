#pragma once
// The loops of Huffman decoding. They are always inlined into the function that fixes their
// instruction set: DecodeSpectrumPortable (huffman.cpp) for every processor, and on x86-64 a
// version with BMI2's shifts, whose counts need no mask and leave the flags alone
// (kernels/x86/huffman_bmi2.cpp).
//
// The pairs (and quads) are looked up kFastBits at a time, and the 64-bit window of the stream
// is taken again from the bit position after every five: five look-ups of at most kFastBits
// fit in the 57 bits a fresh window is sure to hold, so no test per pair decides when to reload.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mp3/bit_reader.h"
#include "mp3/huffman.h"
#include "mp3/side_info.h"
#include "mp3/tables/tables.h"

namespace mp3::huffman {

inline constexpr int kFastBits = 11;
using FastTable = std::array<std::uint16_t, 1 << kFastBits>;

/// Marks an entry of a fast pair table that does not decode its pair alone (huffman.cpp).
inline constexpr std::uint16_t kSlow = 32;

/// The fast table of each used big-value table (nullptr for the others), and the two count1
/// tables'.
extern const std::array<const FastTable*, 32> kPairTables;
extern const FastTable kQuadTables[2];
/// sign(v) |v|^(4/3) at index v + 16 for v = -16..15.
extern const std::array<float, 32> kSmallSignedPowers;
/// The four lines of each quad entry's bits 6-13 as values 0, 1 and -1.
extern const std::array<std::array<float, 4>, 256> kQuadValues;

/// |v|^(4/3) for v = 0..8206, the values 13 linbits give.
extern const float* const kPowFourThirds;

/// The pair at bit `position` whose code word is longer than kFastBits: decodes it with its
/// linbits and signs into `out`; returns the bit position after it.
std::size_t DecodeLongPair(const BitReader& reader, std::size_t position,
                           const tables::HuffmanTable& table, float out[2]);

/// The texts of DecodeSpectrum's errors.
std::string IllegalCode(int table_number);
std::string RegionPastTheBands(int region2_band);
std::string BigValuesPastTheGranule();

/// The 64 bits from bit `position`, first bit in the top bit; at least 57 are the stream's.
[[gnu::always_inline]] inline std::uint64_t WordAt(const BitReader& reader,
                                                   std::size_t position) {
  const std::size_t byte = position >> 3;
  std::uint64_t word = 0;
  if (byte + 8 <= reader.size) [[likely]] {
    std::memcpy(&word, reader.data + byte, 8);
    word = __builtin_bswap64(word);
    return word << (position & 7);
  }
  return PeekWord(BitReader{reader.data, reader.size, position, false});
}

// One value of a pair that is not in its fast entry: x (0..15) and its linbits and sign from the
// top of `word`, which they leave; without branches.
[[gnu::always_inline]] inline float TakeValue(std::uint32_t x, int linbits, std::uint64_t& word,
                                              int& used) {
  const int escape_bits = x == 15 ? linbits : 0;
  // Two shifts, so that no linbits shift by 64.
  x += static_cast<std::uint32_t>((word >> 1) >> (63 - escape_bits));
  word <<= escape_bits;
  const int has_sign = x != 0;
  const std::uint32_t sign = static_cast<std::uint32_t>(word >> 63) & static_cast<std::uint32_t>(has_sign);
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

// Decodes pairs of lines [begin, end) with one big-value table from bit `position`; returns the
// bit position after them.
[[gnu::always_inline]] inline std::size_t DecodePairs(const BitReader& reader,
                                                      const tables::HuffmanTable& table,
                                                      const FastTable& fast, int begin, int end,
                                                      std::size_t position, float* lines) {
  const float* small = kSmallSignedPowers.data();
  int line = begin;
  while (line < end) {
    std::uint64_t word = WordAt(reader, position);
    std::uint16_t entry = 0;
    for (int k = 0; k < 5; ++k) {
      entry = fast[word >> (64 - kFastBits)];
      if (entry & kSlow) break;
      // Bit 5 of a fast entry is clear: its low six bits are the pair's length.
      word <<= entry & 63;
      position += entry & 31u;
      lines[line] = small[(entry >> 6) & 31];
      lines[line + 1] = small[entry >> 11];
      line += 2;
      if (line >= end) break;
    }
    if (entry & kSlow) {
      position = entry == kSlow
                     ? DecodeLongPair(reader, position, table, lines + line)
                     : DecodeEscapedPair(reader, position, entry, table.linbits, lines + line);
      line += 2;
    }
  }
  return position;
}

// Decodes count1 quads from `*line` on while the granule has lines for one and `position` is
// before `end_position`; returns the bit position after the last.
[[gnu::always_inline]] inline std::size_t DecodeQuads(const BitReader& reader,
                                                      const FastTable& quads,
                                                      std::size_t end_position,
                                                      std::size_t position, int* line,
                                                      float* lines) {
  int at = *line;
  while (at <= kGranuleLines - 4 && position < end_position) {
    std::uint64_t word = WordAt(reader, position);
    for (int k = 0; k < 5; ++k) {
      const std::uint16_t entry = quads[word >> (64 - kFastBits)];
      // Bits 4 and 5 of a quad entry are clear.
      word <<= entry & 63;
      position += entry & 15u;
      std::memcpy(lines + at, kQuadValues[entry >> 6].data(), sizeof(float) * 4);
      at += 4;
      if (at > kGranuleLines - 4 || position >= end_position) break;
    }
  }
  *line = at;
  return position;
}

[[gnu::always_inline]] inline bool DecodeSpectrumBody(BitReader& reader, const GranuleInfo& info,
                                                      int sample_rate_index,
                                                      std::size_t end_position,
                                                      float lines[kGranuleLines],
                                                      int* nonzero_end, std::string* error) {
  *nonzero_end = 0;
  if (info.part2_3_length == 0) {
    std::fill(lines, lines + kGranuleLines, 0.0f);
    return true;
  }

  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const std::int16_t* bands = tables::kSfbLong[sample_rate_index];
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      *error = RegionPastTheBands(region2_band);
      return false;
    }
    region1_start = bands[region1_band];
    region2_start = bands[region2_band];
  }

  const int big_end = std::min(info.big_values * 2, kGranuleLines);
  const int bounds[4] = {0, std::min(region1_start, big_end),
                         std::min(std::max(region1_start, region2_start), big_end), big_end};
  std::size_t position = reader.position;
  for (int region = 0; region < 3; ++region) {
    const int begin = std::min(bounds[region], bounds[region + 1]);
    const int end = bounds[region + 1];
    if (begin >= end) continue;
    const int table_number = info.table_select[region];
    const tables::HuffmanTable& table = tables::kBigValueTables[table_number];
    if (table.status == tables::HuffmanTable::kZero) {
      std::fill(lines + begin, lines + end, 0.0f);
      continue;
    }
    if (table.status == tables::HuffmanTable::kUnused) {
      SkipBits(reader, static_cast<int>(position - reader.position));
      *error = IllegalCode(table_number);
      return false;
    }
    const FastTable& fast = *kPairTables[static_cast<std::size_t>(table_number)];
    position = DecodePairs(reader, table, fast, begin, end, position, lines);
  }
  SkipBits(reader, static_cast<int>(position - reader.position));
  if (info.big_values * 2 > kGranuleLines) {
    *error = BigValuesPastTheGranule();
    return false;
  }

  int line = big_end;
  position = DecodeQuads(reader, kQuadTables[info.count1table_select], end_position,
                         reader.position, &line, lines);
  SkipBits(reader, static_cast<int>(position - reader.position));
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > end_position && line > big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(lines + line, lines + kGranuleLines, 0.0f);
  *nonzero_end = line;
  return true;
}

}  // namespace mp3::huffman
