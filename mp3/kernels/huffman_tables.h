#pragma once
// The tables of Huffman decoding's loops (huffman_loops.h), built at compile time from the code
// tables (huffman_tables.cpp), and the decoding of the pairs that they leave to a slow path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mp3/bit_reader.h"
#include "mp3/tables/tables.h"

namespace mp3::huffman {

inline constexpr int kFastBits = 11;
using FastTable = std::array<std::uint16_t, 1 << kFastBits>;

/// Marks an entry of a fast pair table that does not decode its pair alone.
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

/// The 64 bits from bit `position`, first bit in the top bit; at least 57 are the stream's.
[[gnu::always_inline]] inline std::uint64_t WordAt(const BitReader& reader, std::size_t position) {
  const std::size_t byte = position >> 3;
  std::uint64_t word = 0;
  if (byte + 8 <= reader.size) [[likely]] {
    std::memcpy(&word, reader.data + byte, 8);
    word = __builtin_bswap64(word);
    return word << (position & 7);
  }
  return PeekWord(BitReader{reader.data, reader.size, position, false});
}

}  // namespace mp3::huffman
