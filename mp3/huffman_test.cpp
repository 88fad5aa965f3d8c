// Huffman decoding: every code word of the standard's tables, and the spectrum's limits, against
// the code words of the data file read a bit at a time.

#include "mp3/huffman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "mp3/tables/tables.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

// One spectrum alone: DecodeSpectra without a second.
bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info, const ScaleFactorBands& bands,
                    std::size_t end_position, float lines[kGranuleLines], int* nonzero_end,
                    Error* error) {
  const SpectrumTask task{&reader, &info, end_position, lines, nonzero_end};
  return DecodeSpectra(task, SpectrumTask{}, bands, error);
}

// Bits as a byte buffer, first bit first, padded with `fill`.
std::vector<std::uint8_t> Pack(const std::string& bits, bool fill, std::size_t bytes = 16) {
  std::vector<std::uint8_t> data(bytes, fill ? 0xff : 0x00);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
    if (bits[i] == '1') {
      data[i / 8] |= mask;
    } else {
      data[i / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
  return data;
}

std::string Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + key.size() + 2;
  return line.substr(begin, line.find(' ', begin) - begin);
}

// The code words of the data file, each bit string with its x << 4 | y (big-value tables 0..31)
// or v << 3 | w << 2 | x << 1 | y (count1 tables A and B).
struct CodeWords {
  std::map<std::string, int> big_value[32];
  std::map<std::string, int> count1[2];
};

const CodeWords& DataFileCodeWords() {
  static const CodeWords codes = [] {
    CodeWords read;
    std::ifstream data(MP3_TABLE_DATA);
    std::string line;
    while (std::getline(data, line)) {
      std::istringstream words(line);
      std::string kind, table_id;
      words >> kind >> table_id;
      const std::string bits = Field(line, "bits");
      if (kind == "hcod") {
        read.big_value[std::stoi(table_id)][bits] =
            (std::stoi(Field(line, "x")) << 4) | std::stoi(Field(line, "y"));
      } else if (kind == "qcod") {
        read.count1[table_id == "A" ? 0 : 1][bits] =
            (std::stoi(Field(line, "v")) << 3) | (std::stoi(Field(line, "w")) << 2) |
            (std::stoi(Field(line, "x")) << 1) | std::stoi(Field(line, "y"));
      }
    }
    return read;
  }();
  return codes;
}

// One code word read a bit at a time until the bits are one of the table's code words.
int ReadCodeWord(BitReader& reader, const std::map<std::string, int>& codes) {
  std::string bits;
  while (bits.size() < 20) {
    bits += ReadBit(reader) ? '1' : '0';
    const auto found = codes.find(bits);
    if (found != codes.end()) return found->second;
  }
  ADD_FAILURE() << "no code word starts " << bits;
  return 0;
}

GranuleInfo LongGranule(int big_values, int table);
float Power(int magnitude) { return static_cast<float>(std::pow(magnitude, 4.0 / 3)); }

// Every code word of the data file as a granule's only pair (with x negative and y positive, and
// zeros for linbits) or only quad (signs alternating from negative), decoded by the spectrum's
// loops of every kernel set, whatever bits follow the granule's end.
TEST(HuffmanTest, EveryCodeWordOfTheDataFileDecodes) {
  std::ifstream data(MP3_TABLE_DATA);
  ASSERT_TRUE(data.is_open()) << "table data not found at " << MP3_TABLE_DATA;
  const CodeWords& codes = DataFileCodeWords();
  for (const std::string& set : testing::KernelSetNames()) {
    SCOPED_TRACE(set);
    const testing::ScopedKernelSet kernels(set);
    int checked = 0;
    for (int table = 0; table < 34; ++table) {
      const bool big_value = table < 32;
      for (const auto& [code, value] :
           big_value ? codes.big_value[table] : codes.count1[table - 32]) {
        std::string bits = code;
        float expected[4] = {};
        GranuleInfo info = LongGranule(big_value ? 1 : 0, big_value ? table : 0);
        if (big_value) {
          const int linbits = tables::kBigValueTables[table].linbits;
          const int pair[2] = {value >> 4, value & 15};
          for (int i = 0; i < 2; ++i) {
            if (pair[i] == 15) bits += std::string(static_cast<std::size_t>(linbits), '0');
            if (pair[i] != 0) bits += i == 0 ? "1" : "0";
            expected[i] = (i == 0 ? -1 : 1) * Power(pair[i]);
          }
        } else {
          info.count1table_select = table - 32;
          for (int i = 0; i < 4; ++i) {
            const int v = (value >> (3 - i)) & 1;
            if (v != 0) bits += i % 2 ? "0" : "1";
            expected[i] = (i % 2 ? 1.0f : -1.0f) * static_cast<float>(v);
          }
        }
        for (bool fill : {false, true}) {
          const std::vector<std::uint8_t> packed = Pack(bits, fill);
          BitReader reader = MakeBitReader(packed.data(), packed.size());
          float lines[kGranuleLines];
          int nonzero_end = 0;
          Error error;
          ASSERT_TRUE(DecodeSpectrum(reader, info, BandsForSampleRate(0), bits.size(), lines,
                                     &nonzero_end, &error))
              << table << " " << code << ": " << error.text;
          const int count = big_value ? 2 : 4;
          for (int i = 0; i < count; ++i) ASSERT_EQ(lines[i], expected[i]) << table << " " << code;
          ASSERT_EQ(nonzero_end, count) << table << " " << code;
          ASSERT_EQ(reader.position, bits.size()) << table << " " << code;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 2000);
  }
}

GranuleInfo LongGranule(int big_values, int table) {
  GranuleInfo info;
  info.part2_3_length = 4000;
  info.big_values = big_values;
  info.table_select[0] = info.table_select[1] = info.table_select[2] = table;
  info.region0_count = 7;
  info.region1_count = 7;
  return info;
}

struct SpectrumRun {
  bool ok;
  Error error;
  int nonzero_end;
  std::size_t position;
};

SpectrumRun DecodeLong(const GranuleInfo& info, const std::vector<std::uint8_t>& data,
                       std::size_t end) {
  BitReader reader = MakeBitReader(data.data(), data.size());
  float lines[kGranuleLines];
  SpectrumRun run{};
  run.ok =
      DecodeSpectrum(reader, info, BandsForSampleRate(0), end, lines, &run.nonzero_end, &run.error);
  run.position = reader.position;
  return run;
}

TEST(DecodeSpectrumTest, ErrorsOfTheSideInformation) {
  const std::vector<std::uint8_t> ones(1000, 0xff);
  struct Case {
    const char* what;
    GranuleInfo info;
    Error error;
  };
  GranuleInfo j23 = LongGranule(10, 1);
  j23.region0_count = 15;
  j23.region1_count = 6;
  GranuleInfo j24 = j23;
  j24.region1_count = 7;
  GranuleInfo table4 = LongGranule(10, 1);
  table4.table_select[1] = 4;
  table4.region0_count = 0;  // region 1 starts at line 4
  GranuleInfo table14 = LongGranule(10, 14);
  const std::vector<Case> cases = {
      {"region end past the band table",
       j23,
       {ErrorCode::kRegionPastBands, "mp3: readHuffman failed: invalid index j: 23"}},
      {"region end further past",
       j24,
       {ErrorCode::kRegionPastBands, "mp3: readHuffman failed: invalid index j: 24"}},
      {"big values past 576",
       LongGranule(289, 1),
       {ErrorCode::kBigValuesPastGranule, "mp3: is_pos was too big: 576"}},
      {"big values at most",
       LongGranule(511, 1),
       {ErrorCode::kBigValuesPastGranule, "mp3: is_pos was too big: 576"}},
      {"table 4",
       table4,
       {ErrorCode::kIllegalHuffmanCode,
        "mp3: illegal Huff code in data. bleft = 32, point = 0. tab = 4."}},
      {"table 14",
       table14,
       {ErrorCode::kIllegalHuffmanCode,
        "mp3: illegal Huff code in data. bleft = 32, point = 0. tab = 14."}},
  };
  for (const Case& c : cases) {
    const SpectrumRun run = DecodeLong(c.info, ones, 8000);
    EXPECT_FALSE(run.ok) << c.what;
    EXPECT_EQ(run.error, c.error) << c.what;
  }
}

TEST(DecodeSpectrumTest, LimitsThatAreNotErrors) {
  const std::vector<std::uint8_t> ones(1000, 0xff);
  // No part 3 at all: nothing is read or checked.
  GranuleInfo empty = LongGranule(500, 4);
  empty.part2_3_length = 0;
  SpectrumRun run = DecodeLong(empty, ones, 0);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.nonzero_end, 0);
  EXPECT_EQ(run.position, 0u);
  // An unusable table in a region that holds no lines.
  GranuleInfo unused_region = LongGranule(2, 1);
  unused_region.table_select[1] = 4;
  EXPECT_TRUE(DecodeLong(unused_region, ones, 8000).ok);
  // Exactly 288 big values fill the granule.
  run = DecodeLong(LongGranule(288, 1), ones, 8000);
  EXPECT_TRUE(run.ok) << run.error.text;
  EXPECT_EQ(run.nonzero_end, kGranuleLines);
}

TEST(DecodeSpectrumTest, Count1QuadPastTheEndIsDropped) {
  // Table B's code for four zeros is 1111 and carries no sign bits.
  const std::vector<std::uint8_t> ones(100, 0xff);
  BitReader probe = MakeBitReader(ones.data(), ones.size());
  ASSERT_EQ(ReadCodeWord(probe, DataFileCodeWords().count1[1]), 0);
  ASSERT_EQ(probe.position, 4u);
  GranuleInfo info = LongGranule(0, 0);
  info.count1table_select = 1;
  EXPECT_EQ(DecodeLong(info, ones, 12).nonzero_end, 12);  // three whole quads
  EXPECT_EQ(DecodeLong(info, ones, 10).nonzero_end, 8);   // the third runs past bit 10
  EXPECT_EQ(DecodeLong(info, ones, 4000).nonzero_end, kGranuleLines);
}

TEST(DecodeSpectrumTest, LinbitsAndSigns) {
  std::ifstream data(MP3_TABLE_DATA);
  ASSERT_TRUE(data.is_open()) << "table data not found at " << MP3_TABLE_DATA;
  std::string line;
  std::string code;
  while (std::getline(data, line) && code.empty()) {
    if (line.rfind("hcod 16 x=15 y=1 ", 0) == 0) code = Field(line, "bits");
  }
  ASSERT_FALSE(code.empty());
  // Table 17 shares table 16's codes and has 2 linbits: x = 15 + 2, negative; y = 1, positive.
  const std::string bits = code + "10" + "1" + "0";
  const std::vector<std::uint8_t> packed = Pack(bits, false);
  BitReader reader = MakeBitReader(packed.data(), packed.size());
  float lines[kGranuleLines];
  int nonzero_end = 0;
  Error error;
  ASSERT_TRUE(DecodeSpectrum(reader, LongGranule(1, 17), BandsForSampleRate(0), bits.size(), lines,
                             &nonzero_end, &error));
  EXPECT_FLOAT_EQ(lines[0], -static_cast<float>(std::pow(17.0, 4.0 / 3)));  // sign(v) |v|^(4/3)
  EXPECT_FLOAT_EQ(lines[1], 1.0f);
  EXPECT_EQ(reader.position, bits.size());
}

// Signed |v|^(4/3) as the decoder gives a line, from a value read one code word at a time.
float Expected(std::int32_t magnitude, BitReader& reader) {
  if (magnitude != 0 && ReadBit(reader)) magnitude = -magnitude;
  return static_cast<float>(std::copysign(std::pow(std::abs(magnitude), 4.0 / 3), magnitude));
}

// The spectrum of random bits against the same bits read one code word, linbits field and sign
// at a time, for every big-value table in each of the three regions, both count1 tables and
// every kernel set: all lines and the end position. Big-value counts and region sizes vary, so
// that regions end at every place of the decoder's groups of pairs.
TEST(DecodeSpectrumTest, RandomBitsMatchCodeWordByCodeWordDecoding) {
  std::vector<int> used_tables = {0};  // table 0: all lines zero, no bits
  for (int table = 1; table < 32; ++table) {
    if (tables::kBigValueTables[table].status == tables::HuffmanTable::kUsed) {
      used_tables.push_back(table);
    }
  }
  for (const std::string& set : testing::KernelSetNames()) {
    SCOPED_TRACE(set);
    const testing::ScopedKernelSet kernels(set);
    std::mt19937 random(7);
    std::vector<std::uint8_t> data(4000);
    for (int run = 0; run < 3 * static_cast<int>(used_tables.size()); ++run) {
      for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
      GranuleInfo info = LongGranule(40 + static_cast<int>(random() % 200), 0);
      info.region0_count = static_cast<int>(random() % 8);
      info.region1_count = static_cast<int>(random() % 8);
      for (int region = 0; region < 3; ++region) {
        info.table_select[region] =
            used_tables[static_cast<std::size_t>(run / 3 + region * 7) % used_tables.size()];
      }
      info.count1table_select = run % 2;
      const std::size_t end = 2400 + random() % 1000;
      BitReader reader = MakeBitReader(data.data(), data.size());
      float lines[kGranuleLines];
      int nonzero_end = 0;
      Error error;
      ASSERT_TRUE(
          DecodeSpectrum(reader, info, BandsForSampleRate(0), end, lines, &nonzero_end, &error))
          << error.text;

      BitReader expected = MakeBitReader(data.data(), data.size());
      const std::int16_t* bands = tables::kSfbLong[0];
      const int region1_start = bands[info.region0_count + 1];
      const int region2_start = bands[info.region0_count + info.region1_count + 2];
      const int big_end = 2 * info.big_values;
      for (int line = 0; line < big_end; line += 2) {
        const int table = info.table_select[line < region1_start   ? 0
                                            : line < region2_start ? 1
                                                                   : 2];
        if (table == 0) {
          ASSERT_EQ(lines[line], 0.0f) << line;
          ASSERT_EQ(lines[line + 1], 0.0f) << line;
          continue;
        }
        const int pair = ReadCodeWord(expected, DataFileCodeWords().big_value[table]);
        const int linbits = tables::kBigValueTables[table].linbits;
        std::int32_t x = pair >> 4;
        std::int32_t y = pair & 15;
        if (linbits > 0 && x == 15) x += static_cast<std::int32_t>(ReadBits(expected, linbits));
        ASSERT_EQ(lines[line], Expected(x, expected)) << table << " " << line;
        if (linbits > 0 && y == 15) y += static_cast<std::int32_t>(ReadBits(expected, linbits));
        ASSERT_EQ(lines[line + 1], Expected(y, expected)) << table << " " << line;
      }
      int line = big_end;
      for (; line <= kGranuleLines - 4 && expected.position < end; line += 4) {
        const int quad =
            ReadCodeWord(expected, DataFileCodeWords().count1[info.count1table_select]);
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(lines[line + k], Expected((quad >> (3 - k)) & 1, expected)) << line;
        }
      }
      if (expected.position > end) line -= 4;
      EXPECT_EQ(nonzero_end, line) << run;
      EXPECT_EQ(reader.position, expected.position) << run;
      for (int i = line; i < kGranuleLines; ++i) ASSERT_EQ(lines[i], 0.0f) << i;
    }
  }
}

// Two spectra decoded side by side give what each gives alone: lines, end line and position,
// whichever of the two has more pairs, regions or quads, and when one has no part 3 at all.
TEST(DecodeSpectrumTest, SpectraSideBySideMatchEachAlone) {
  for (const std::string& set : testing::KernelSetNames()) {
    SCOPED_TRACE(set);
    const testing::ScopedKernelSet kernels(set);
    std::mt19937 random(11);
    std::vector<std::uint8_t> data(8000);
    for (int run = 0; run < 60; ++run) {
      for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
      GranuleInfo infos[2];
      std::size_t starts[2] = {random() % 64, 32000 + random() % 64};
      std::size_t ends[2];
      for (int i = 0; i < 2; ++i) {
        infos[i] = LongGranule(static_cast<int>(random() % 289), 0);
        infos[i].region0_count = static_cast<int>(random() % 8);
        infos[i].region1_count = static_cast<int>(random() % 8);
        for (int& table : infos[i].table_select) table = static_cast<int>(random() % 32);
        for (int& table : infos[i].table_select) table = table == 4 || table == 14 ? 0 : table;
        infos[i].count1table_select = static_cast<int>(random() % 2);
        ends[i] = starts[i] + 1000 + random() % 2500;
      }
      if (run % 10 == 9) infos[run % 20 == 9 ? 0 : 1].part2_3_length = 0;

      float alone[2][kGranuleLines];
      int alone_end[2];
      std::size_t alone_position[2];
      for (int i = 0; i < 2; ++i) {
        BitReader reader = MakeBitReader(data.data(), data.size());
        reader.position = starts[i];
        Error error;
        ASSERT_TRUE(DecodeSpectrum(reader, infos[i], BandsForSampleRate(0), ends[i], alone[i],
                                   &alone_end[i], &error));
        alone_position[i] = reader.position;
      }
      float both[2][kGranuleLines];
      int both_end[2];
      BitReader readers[2] = {MakeBitReader(data.data(), data.size()),
                              MakeBitReader(data.data(), data.size())};
      SpectrumTask tasks[2];
      for (int i = 0; i < 2; ++i) {
        readers[i].position = starts[i];
        tasks[i] = SpectrumTask{&readers[i], &infos[i], ends[i], both[i], &both_end[i]};
      }
      Error error;
      ASSERT_TRUE(DecodeSpectra(tasks[0], tasks[1], BandsForSampleRate(0), &error)) << error.text;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(both_end[i], alone_end[i]) << run << " " << i;
        EXPECT_EQ(readers[i].position, alone_position[i]) << run << " " << i;
        for (int line = 0; line < kGranuleLines; ++line) {
          ASSERT_EQ(both[i][line], alone[i][line]) << run << " " << i << " " << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mp3
