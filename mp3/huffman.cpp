#include "huffman.h"

#include <algorithm>
#include <cstdio>

#include "tables.h"

namespace mp3 {

namespace {

std::string IllegalCode(int table_number) {
  char text[128];
  // No bits of the code word were read: the table has no code words at all.
  std::snprintf(text, sizeof text,
                "mp3: illegal Huff code in data. bleft = %d, point = %d. tab = %d.", 32, 0,
                table_number);
  return text;
}

// Looks up one code word at the top of `word`; shifts it out and adds its length to `used`.
inline int TakeCodeWord(const tables::HuffmanTable& table, std::uint64_t& word, int& used) {
  int bits = table.root_bits;
  const std::uint16_t* level = table.lookup;
  std::uint16_t entry = level[word >> (64 - bits)];
  while (entry & 0x8000) {
    word <<= bits;
    used += bits;
    bits = ((entry >> 12) & 7) + 1;
    level = table.lookup + (entry & 0xfff);
    entry = level[word >> (64 - bits)];
  }
  const int length = (entry >> 8) & 15;
  word <<= length;
  used += length;
  return entry & 0xff;
}

// Gives `magnitude` the sign bit at the top of `word` when it is not zero, and shifts that bit
// out; without branches, as the signs are random.
inline std::int32_t TakeSign(std::int32_t magnitude, std::uint64_t& word, int& used) {
  const int has_sign = magnitude != 0;
  const auto negative = static_cast<std::int32_t>(word >> 63) & has_sign;
  word <<= has_sign;
  used += has_sign;
  return (magnitude ^ -negative) + negative;
}

// Decodes one pair of lines with its linbits and signs from the top of `word`: at most 19 code
// bits, 2 x 13 linbits and 2 signs, 47 bits.
inline void TakePair(const tables::HuffmanTable& table, int linbits, std::uint64_t& word,
                     int& used, std::int32_t* out) {
  const int pair = TakeCodeWord(table, word, used);
  std::int32_t x = pair >> 4;
  std::int32_t y = pair & 15;
  if (linbits > 0 && x == 15) {
    x += static_cast<std::int32_t>(word >> (64 - linbits));
    word <<= linbits;
    used += linbits;
  }
  out[0] = TakeSign(x, word, used);
  if (linbits > 0 && y == 15) {
    y += static_cast<std::int32_t>(word >> (64 - linbits));
    word <<= linbits;
    used += linbits;
  }
  out[1] = TakeSign(y, word, used);
}

// Decodes pairs of lines [begin, end) with one big-value table.
bool DecodePairs(BitReader& reader, int table_number, int begin, int end, std::int32_t* values,
                 std::string* error) {
  if (begin >= end) return true;
  const tables::HuffmanTable& table = tables::kBigValueTables[table_number];
  if (table.status == tables::HuffmanTable::kZero) {
    std::fill(values + begin, values + end, 0);
    return true;
  }
  if (table.status == tables::HuffmanTable::kUnused) {
    *error = IllegalCode(table_number);
    return false;
  }
  const int linbits = table.linbits;
  std::size_t position = reader.position;
  int line = begin;
  if (linbits == 0) {
    // Without linbits a pair takes at most 19 + 2 bits, so one peek serves two pairs.
    for (; line + 4 <= end; line += 4) {
      std::uint64_t word = PeekWord(BitReader{reader.data, reader.size, position, false});
      int used = 0;
      TakePair(table, 0, word, used, values + line);
      TakePair(table, 0, word, used, values + line + 2);
      position += static_cast<std::size_t>(used);
    }
  }
  for (; line < end; line += 2) {
    std::uint64_t word = PeekWord(BitReader{reader.data, reader.size, position, false});
    int used = 0;
    TakePair(table, linbits, word, used, values + line);
    position += static_cast<std::size_t>(used);
  }
  SkipBits(reader, static_cast<int>(position - reader.position));
  return true;
}

}  // namespace

int DecodeCodeWord(BitReader& reader, const tables::HuffmanTable& table) {
  std::uint64_t word = PeekWord(reader);
  int used = 0;
  const int value = TakeCodeWord(table, word, used);
  SkipBits(reader, used);
  return value;
}

bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info, int sample_rate_index,
                    std::size_t end_position, std::int32_t values[kGranuleLines], int* nonzero_end,
                    std::string* error) {
  *nonzero_end = 0;
  if (info.part2_3_length == 0) {
    std::fill(values, values + kGranuleLines, 0);
    return true;
  }

  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const std::int16_t* bands = tables::kSfbLong[sample_rate_index];
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      char text[96];
      std::snprintf(text, sizeof text, "mp3: readHuffman failed: invalid index j: %d",
                    region2_band);
      *error = text;
      return false;
    }
    region1_start = bands[region1_band];
    region2_start = bands[region2_band];
  }

  const int big_end = std::min(info.big_values * 2, kGranuleLines);
  const int bounds[4] = {0, std::min(region1_start, big_end),
                         std::min(std::max(region1_start, region2_start), big_end), big_end};
  for (int region = 0; region < 3; ++region) {
    const int begin = std::min(bounds[region], bounds[region + 1]);
    if (!DecodePairs(reader, info.table_select[region], begin, bounds[region + 1], values, error)) {
      return false;
    }
  }
  if (info.big_values * 2 > kGranuleLines) {
    char text[64];
    std::snprintf(text, sizeof text, "mp3: is_pos was too big: %d", kGranuleLines);
    *error = text;
    return false;
  }

  const tables::HuffmanTable& quads = tables::kCount1Tables[info.count1table_select];
  int line = big_end;
  std::size_t position = reader.position;
  while (line <= kGranuleLines - 4 && position < end_position) {
    // A quad takes at most 6 code bits and 4 signs, so one peek serves five.
    std::uint64_t word = PeekWord(BitReader{reader.data, reader.size, position, false});
    int used = 0;
    for (int k = 0; k < 5 && line <= kGranuleLines - 4 &&
                    position + static_cast<std::size_t>(used) < end_position;
         ++k) {
      const int quad = TakeCodeWord(quads, word, used);
      values[line] = TakeSign((quad >> 3) & 1, word, used);
      values[line + 1] = TakeSign((quad >> 2) & 1, word, used);
      values[line + 2] = TakeSign((quad >> 1) & 1, word, used);
      values[line + 3] = TakeSign(quad & 1, word, used);
      line += 4;
    }
    position += static_cast<std::size_t>(used);
  }
  SkipBits(reader, static_cast<int>(position - reader.position));
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > end_position && line > big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(values + line, values + kGranuleLines, 0);
  *nonzero_end = line;
  return true;
}

}  // namespace mp3
