#pragma once
// Reads a byte buffer bit by bit, most significant bit first. Reading past the end yields zero
// bits and sets a sticky overrun flag, so parsers check once per unit instead of per read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mp3 {

struct BitReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;      // bytes
  std::size_t position = 0;  // bits from the start of data; may run past the end
  bool overrun = false;
};

inline BitReader MakeBitReader(const std::uint8_t* data, std::size_t size) {
  return BitReader{data, size, 0, false};
}

/// The next `count` bits (1..24) without consuming them; bits past the end read as zero.
inline std::uint32_t PeekBits(const BitReader& reader, int count) {
  const std::size_t byte = reader.position >> 3;
  std::uint32_t word = 0;
  if (byte + 4 <= reader.size) {
    const std::uint8_t* p = reader.data + byte;
    word = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  } else {
    for (std::size_t i = 0; i < 4; ++i) {
      word <<= 8;
      if (byte + i < reader.size) word |= reader.data[byte + i];
    }
  }
  word <<= (reader.position & 7);
  return word >> (32 - count);
}

/// The next 64 bits, first bit in the top bit; at least 57 of them are the stream's (the rest
/// are zero), and bits past the end read as zero. One unaligned load away from the end.
inline std::uint64_t PeekWord(const BitReader& reader) {
  static_assert(std::endian::native == std::endian::little);
  const std::size_t byte = reader.position >> 3;
  std::uint64_t word = 0;
  if (byte + 8 <= reader.size) {
    std::memcpy(&word, reader.data + byte, 8);
    word = __builtin_bswap64(word);
  } else {
    for (std::size_t i = 0; i < 8; ++i) {
      word <<= 8;
      if (byte + i < reader.size) word |= reader.data[byte + i];
    }
  }
  return word << (reader.position & 7);
}

inline void SkipBits(BitReader& reader, int count) {
  reader.position += static_cast<std::size_t>(count);
  if (reader.position > reader.size * 8) reader.overrun = true;
}

/// Reads `count` bits (0..24) as an unsigned number.
inline std::uint32_t ReadBits(BitReader& reader, int count) {
  if (count == 0) return 0;
  const std::uint32_t value = PeekBits(reader, count);
  SkipBits(reader, count);
  return value;
}

inline bool ReadBit(BitReader& reader) { return ReadBits(reader, 1) != 0; }

}  // namespace mp3
