#pragma once
// The loops of Huffman decoding (the stage is mp3/huffman.h), over the tables of
// huffman_tables.h. They are always inlined into the function that fixes their instruction
// set: DecodeSpectraPortable (huffman_portable.cpp) for every processor, and on x86-64 a
// version with BMI2's shifts, whose counts need no mask and leave the flags alone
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

#include "mp3/bands.h"
#include "mp3/bit_reader.h"
#include "mp3/errors.h"
#include "mp3/kernels/huffman_tables.h"
#include "mp3/kernels/kernels.h"
#include "mp3/layer3.h"
#include "mp3/side_info.h"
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

// A big-value region: the lines [begin, end) that one table decodes.
struct Region {
  int begin;
  int end;
  const tables::HuffmanTable* table;
  const FastTable* fast;
};

// Where the decoding of one granule and channel's spectrum stands.
struct SpectrumCursor {
  float* lines;
  std::size_t position;  // the bit that comes next
  std::size_t end_position;
  Region regions[3];  // those to decode, without the regions of table 0
  int region_count;
  int region;  // the region being decoded; region_count when all are
  int line;    // the line that comes next
  int big_end;
  const FastTable* quads;
  bool empty;  // a granule without part 3: all lines zero, no bit read
};

// Checks the side information of a spectrum, zeroes the lines of regions
// of table 0, and lists the regions to decode.
[[gnu::always_inline]] inline bool PlanSpectrum(const SpectrumTask& task,
                                                const ScaleFactorBands& bands,
                                                SpectrumCursor* cursor, Error* error) {
  const GranuleInfo& info = *task.info;
  *cursor = SpectrumCursor{};
  cursor->lines = task.lines;
  cursor->position = task.reader->position;
  cursor->end_position = task.end_position;
  cursor->quads = &kQuadTables[info.count1table_select];
  if (info.part2_3_length == 0) {
    cursor->empty = true;
    return true;
  }
  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      *error = errors::RegionPastBands(region2_band);
      return false;
    }
    region1_start = bands.long_starts[region1_band];
    region2_start = bands.long_starts[region2_band];
  }
  const int big_end = std::min(info.big_values * 2, kGranuleLines);
  const int bounds[4] = {0, std::min(region1_start, big_end),
                         std::min(std::max(region1_start, region2_start), big_end), big_end};
  for (int region = 0; region < 3; ++region) {
    const int begin = std::min(bounds[region], bounds[region + 1]);
    const int end = bounds[region + 1];
    if (begin >= end) continue;
    const int table_number = info.table_select[region];
    const tables::HuffmanTable& table = tables::kBigValueTables[table_number];
    if (table.status == tables::HuffmanTable::kZero) {
      std::fill(task.lines + begin, task.lines + end, 0.0f);
      continue;
    }
    if (table.status == tables::HuffmanTable::kUnused) {
      *error = errors::IllegalHuffmanCode(table_number);
      return false;
    }
    cursor->regions[cursor->region_count++] =
        Region{begin, end, &table, kPairTables[static_cast<std::size_t>(table_number)]};
  }
  if (info.big_values * 2 > kGranuleLines) {
    *error = errors::BigValuesPastGranule();
    return false;
  }
  cursor->big_end = big_end;
  cursor->line = cursor->region_count > 0 ? cursor->regions[0].begin : 0;
  return true;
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

// Leaves the task's reader after the spectrum's last bit and zeroes the lines after its last
// decoded one.
[[gnu::always_inline]] inline void FinishSpectrum(const SpectrumCursor& cursor,
                                                  const SpectrumTask& task) {
  *task.nonzero_end = 0;
  if (cursor.empty) {
    std::fill(task.lines, task.lines + kGranuleLines, 0.0f);
    return;
  }
  BitReader& reader = *task.reader;
  SkipBits(reader, static_cast<int>(cursor.position - reader.position));
  int line = cursor.line;
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > cursor.end_position && line > cursor.big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(task.lines + line, task.lines + kGranuleLines, 0.0f);
  *task.nonzero_end = line;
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

[[gnu::always_inline]] inline bool DecodeSpectraBody(const SpectrumTask& first,
                                                     const SpectrumTask& second,
                                                     const ScaleFactorBands& bands, Error* error) {
  SpectrumCursor a;
  SpectrumCursor b;
  if (!PlanSpectrum(first, bands, &a, error)) return false;
  if (second.info == nullptr) {
    b = SpectrumCursor{};
    b.empty = true;
  } else if (!PlanSpectrum(second, bands, &b, error)) {
    return false;
  }
  // Both spectra are in the same main data.
  DecodeBothSpectra(*first.reader, a, b);
  FinishSpectrum(a, first);
  if (second.info != nullptr) FinishSpectrum(b, second);
  return true;
}

}  // namespace mp3::huffman
