#include "huffman.h"

#include <algorithm>
#include <cstdio>

#include "tables.h"

namespace mp3 {

int DecodeCodeWord(BitReader& reader, const tables::HuffmanTable& table) {
  int bits = table.root_bits;
  const std::uint16_t* level = table.lookup;
  for (;;) {
    const std::uint16_t entry = level[PeekBits(reader, bits)];
    if ((entry & 0x8000) == 0) {
      SkipBits(reader, (entry >> 8) & 15);
      return entry & 0xff;
    }
    SkipBits(reader, bits);
    bits = ((entry >> 12) & 7) + 1;
    level = table.lookup + (entry & 0xfff);
  }
}

namespace {

inline std::int32_t ReadSigned(BitReader& reader, std::int32_t magnitude) {
  if (magnitude == 0) return 0;
  return ReadBit(reader) ? -magnitude : magnitude;
}

std::string IllegalCode(int table_number) {
  char text[128];
  // No bits of the code word were read: the table has no code words at all.
  std::snprintf(text, sizeof text,
                "mp3: illegal Huff code in data. bleft = %d, point = %d. tab = %d.", 32, 0,
                table_number);
  return text;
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
  for (int line = begin; line < end; line += 2) {
    const int pair = DecodeCodeWord(reader, table);
    std::int32_t x = pair >> 4;
    std::int32_t y = pair & 15;
    if (x == 15 && linbits > 0) x += static_cast<std::int32_t>(ReadBits(reader, linbits));
    x = ReadSigned(reader, x);
    if (y == 15 && linbits > 0) y += static_cast<std::int32_t>(ReadBits(reader, linbits));
    y = ReadSigned(reader, y);
    values[line] = x;
    values[line + 1] = y;
  }
  return true;
}

}  // namespace

bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info, int sample_rate_index,
                    std::size_t end_position, std::int32_t values[kGranuleLines], int* nonzero_end,
                    std::string* error) {
  std::fill(values, values + kGranuleLines, 0);
  *nonzero_end = 0;
  if (info.part2_3_length == 0) return true;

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
  while (line <= kGranuleLines - 4 && reader.position < end_position) {
    const int quad = DecodeCodeWord(reader, quads);
    values[line] = ReadSigned(reader, (quad >> 3) & 1);
    values[line + 1] = ReadSigned(reader, (quad >> 2) & 1);
    values[line + 2] = ReadSigned(reader, (quad >> 1) & 1);
    values[line + 3] = ReadSigned(reader, quad & 1);
    line += 4;
  }
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > end_position && line > big_end) {
    line -= 4;
    std::fill(values + line, values + line + 4, 0);
  }
  *nonzero_end = line;
  return true;
}

}  // namespace mp3
