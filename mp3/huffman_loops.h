#pragma once
// The loops of Huffman decoding. They are always inlined into the function that fixes their
// instruction set: DecodeSpectraPortable (kernels/huffman_portable.cpp) for every processor,
// and on x86-64 a version with BMI2's shifts, whose counts need no mask and leave the flags
// alone (kernels/x86/huffman_bmi2.cpp).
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
#include "mp3/errors.h"
#include "mp3/huffman.h"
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

// The lines [begin, end) that one big-value table decodes.
struct Run {
  int begin;
  int end;
  const tables::HuffmanTable* table;
  const FastTable* fast;
};

// One granule and channel's spectrum while it is decoded.
struct Stream {
  float* lines;
  std::size_t position;  // the bit that comes next
  std::size_t end_position;
  Run runs[3];
  int run_count;
  int run;   // the run being decoded; run_count when all are
  int line;  // the line that comes next
  int big_end;
  const FastTable* quads;
  bool empty;  // a granule without part 3: all lines zero, no bit read
};

// Checks the side information of a spectrum as DecodeSpectrum does, zeroes the lines of regions
// of table 0, and lists the regions to decode.
[[gnu::always_inline]] inline bool PlanStream(const SpectrumTask& task,
                                              const ScaleFactorBands& bands, Stream* stream,
                                              std::string* error) {
  const GranuleInfo& info = *task.info;
  *stream = Stream{};
  stream->lines = task.lines;
  stream->position = task.reader->position;
  stream->end_position = task.end_position;
  stream->quads = &kQuadTables[info.count1table_select];
  if (info.part2_3_length == 0) {
    stream->empty = true;
    return true;
  }
  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      *error = errors::RegionPastTheBands(region2_band);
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
      *error = errors::IllegalCode(table_number);
      return false;
    }
    stream->runs[stream->run_count++] =
        Run{begin, end, &table, kPairTables[static_cast<std::size_t>(table_number)]};
  }
  if (info.big_values * 2 > kGranuleLines) {
    *error = errors::BigValuesPastTheGranule();
    return false;
  }
  stream->big_end = big_end;
  stream->line = stream->run_count > 0 ? stream->runs[0].begin : 0;
  return true;
}

// Moves on to the next run when the current one is decoded.
[[gnu::always_inline]] inline void NextRunIfDone(Stream& stream) {
  while (stream.run < stream.run_count && stream.line >= stream.runs[stream.run].end) {
    if (++stream.run < stream.run_count) stream.line = stream.runs[stream.run].begin;
  }
}

[[gnu::always_inline]] inline bool HasPairs(const Stream& stream) {
  return stream.run < stream.run_count;
}

// Decodes up to five pairs of the current run, or one that its fast entry does not decode.
[[gnu::always_inline]] inline void StepPairs(const BitReader& reader, const Run& run,
                                             Stream& stream) {
  const float* small = kSmallSignedPowers.data();
  const FastTable& fast = *run.fast;
  std::size_t position = stream.position;
  int line = stream.line;
  std::uint64_t word = WordAt(reader, position);
  std::uint16_t entry = 0;
  for (int k = 0; k < 5; ++k) {
    entry = fast[word >> (64 - kFastBits)];
    if (entry & kSlow) break;
    // Bit 5 of a fast entry is clear: its low six bits are the pair's length.
    word <<= entry & 63;
    position += entry & 31u;
    stream.lines[line] = small[(entry >> 6) & 31];
    stream.lines[line + 1] = small[entry >> 11];
    line += 2;
    if (line >= run.end) break;
  }
  if (entry & kSlow) {
    position = entry == kSlow ? DecodeLongPair(reader, position, *run.table, stream.lines + line)
                              : DecodeEscapedPair(reader, position, entry, run.table->linbits,
                                                  stream.lines + line);
    line += 2;
  }
  stream.position = position;
  stream.line = line;
}

// Whether the granule has lines for a count1 quad and bits before its end.
[[gnu::always_inline]] inline bool HasQuads(const Stream& stream) {
  return !stream.empty && stream.line <= kGranuleLines - 4 && stream.position < stream.end_position;
}

// Decodes up to five count1 quads while HasQuads.
[[gnu::always_inline]] inline void StepQuads(const BitReader& reader, Stream& stream) {
  const FastTable& quads = *stream.quads;
  std::size_t position = stream.position;
  int line = stream.line;
  std::uint64_t word = WordAt(reader, position);
  for (int k = 0; k < 5; ++k) {
    const std::uint16_t entry = quads[word >> (64 - kFastBits)];
    // Bits 4 and 5 of a quad entry are clear.
    word <<= entry & 63;
    position += entry & 15u;
    std::memcpy(stream.lines + line, kQuadValues[entry >> 6].data(), sizeof(float) * 4);
    line += 4;
    if (line > kGranuleLines - 4 || position >= stream.end_position) break;
  }
  stream.position = position;
  stream.line = line;
}

// Leaves the task's reader after the stream's last bit and zeroes the lines after its last
// decoded one.
[[gnu::always_inline]] inline void FinishStream(const Stream& stream, const SpectrumTask& task) {
  *task.nonzero_end = 0;
  if (stream.empty) {
    std::fill(task.lines, task.lines + kGranuleLines, 0.0f);
    return;
  }
  BitReader& reader = *task.reader;
  SkipBits(reader, static_cast<int>(stream.position - reader.position));
  int line = stream.line;
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > stream.end_position && line > stream.big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(task.lines + line, task.lines + kGranuleLines, 0.0f);
  *task.nonzero_end = line;
}

// Decodes each stream's pairs and then its quads, the two streams' steps alternating while both
// have some: each step's look-ups wait for the one before, and the processor runs the other
// stream's step meanwhile.
[[gnu::always_inline]] inline void DecodeStreams(const BitReader& reader, Stream& a, Stream& b) {
  NextRunIfDone(a);
  NextRunIfDone(b);
  while (HasPairs(a) && HasPairs(b)) {
    const Run& run_a = a.runs[a.run];
    const Run& run_b = b.runs[b.run];
    while (a.line < run_a.end && b.line < run_b.end) {
      StepPairs(reader, run_a, a);
      StepPairs(reader, run_b, b);
    }
    NextRunIfDone(a);
    NextRunIfDone(b);
  }
  for (Stream* stream : {&a, &b}) {
    while (HasPairs(*stream)) {
      const Run& run = stream->runs[stream->run];
      while (stream->line < run.end) StepPairs(reader, run, *stream);
      NextRunIfDone(*stream);
    }
    stream->line = std::max(stream->line, stream->big_end);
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
                                                     const ScaleFactorBands& bands,
                                                     std::string* error) {
  Stream a;
  Stream b;
  if (!PlanStream(first, bands, &a, error)) return false;
  if (second.info == nullptr) {
    b = Stream{};
    b.empty = true;
  } else if (!PlanStream(second, bands, &b, error)) {
    return false;
  }
  // Both spectra are in the same main data.
  DecodeStreams(*first.reader, a, b);
  FinishStream(a, first);
  if (second.info != nullptr) FinishStream(b, second);
  return true;
}

}  // namespace mp3::huffman
