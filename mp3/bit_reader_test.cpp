// The bit reader: order of bits, and zeros with a sticky flag past the end.

#include "bit_reader.h"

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

}  // namespace
}  // namespace mp3
