// The bit reader: order of bits, and zeros with a sticky flag past the end.

#include "mp3/bit_reader.h"

#include <gtest/gtest.h>

namespace mp3 {
namespace {

TEST(BitReaderTest, ReadsMostSignificantBitFirstAcrossBytes) {
  const std::uint8_t data[] = {0xa5, 0x3c, 0xff, 0x01, 0x80};
  BitReader reader = MakeBitReader(data, sizeof data);
  EXPECT_EQ(ReadBits(reader, 3), 0x5u);    // 101
  EXPECT_EQ(ReadBits(reader, 9), 0x053u);  // 00101 0011
  EXPECT_EQ(PeekBits(reader, 4), 0xcu);
  EXPECT_EQ(ReadBits(reader, 20), 0xcff01u);
  EXPECT_TRUE(ReadBit(reader));
  EXPECT_EQ(ReadBits(reader, 0), 0u);
  EXPECT_FALSE(reader.overrun);
  EXPECT_EQ(ReadBits(reader, 7), 0u);
  EXPECT_FALSE(reader.overrun);  // exactly at the end
}

TEST(BitReaderTest, PastTheEndReadsZerosAndStaysFlagged) {
  const std::uint8_t data[] = {0xff, 0xff};
  BitReader reader = MakeBitReader(data, sizeof data);
  EXPECT_EQ(ReadBits(reader, 12), 0xfffu);
  EXPECT_EQ(ReadBits(reader, 8), 0xf0u);  // four real bits, four zeros
  EXPECT_TRUE(reader.overrun);
  EXPECT_EQ(ReadBits(reader, 24), 0u);
  reader.position = 0;  // moving back does not clear the flag
  EXPECT_EQ(ReadBits(reader, 1), 1u);
  EXPECT_TRUE(reader.overrun);
  reader.position = std::size_t{1} << 40;
  EXPECT_EQ(PeekBits(reader, 24), 0u);
}

TEST(BitReaderTest, PeekWordMatchesBitReadsNearAndPastTheEnd) {
  // 11 bytes: positions in the first bytes take the one-load path, the rest the byte-wise one.
  const std::uint8_t data[] = {0xa5, 0x3c, 0xff, 0x01, 0x80, 0x7e, 0x12, 0xc3, 0x99, 0x40, 0xf1};
  for (std::size_t position = 0; position <= 8 * sizeof data + 9; ++position) {
    BitReader reader = MakeBitReader(data, sizeof data);
    reader.position = position;
    const std::uint64_t word = PeekWord(reader);
    BitReader bits = reader;  // the same 57 bits one at a time; zeros past the end
    std::uint64_t first57 = 0;
    for (int i = 0; i < 57; ++i) first57 = (first57 << 1) | ReadBits(bits, 1);
    EXPECT_EQ(word >> 7, first57) << "position " << position;
  }
}

}  // namespace
}  // namespace mp3
