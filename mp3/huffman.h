#pragma once
// Huffman decoding of the granules' quantised spectra (their part 3): DecodeSpectra, which runs
// the active kernel set's loops (kernels/huffman_loops.h, in huffman_portable.cpp and
// x86/huffman_bmi2.cpp), and the fast tables the loops use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mp3/bands.h"
#include "mp3/bit_reader.h"
#include "mp3/error.h"
#include "mp3/layer3.h"
#include "mp3/side_info.h"
#include "mp3/tables/tables.h"

namespace mp3 {

/// One granule and channel's spectrum: the reader at its first bit, `end_position` the bit where
/// its part 3 ends, and where the lines go.
struct SpectrumTask {
  BitReader* reader;
  const GranuleInfo* info;  // nullptr: no spectrum
  std::size_t end_position;
  float* lines;
  int* nonzero_end;
};

/// Decodes the big-value and count1 regions of two spectra of the same main data, side by side,
/// with the active kernel set's loops. Fills all 576 lines of each with the decoded values v as
/// sign(v) |v|^(4/3), before any gain, sets its nonzero_end to the line after the last decoded
/// one and leaves its reader after its last bit. Fails with the first one's error if it has one:
/// on region counts past the band table, an unusable code table, or big values past line 576.
/// `second.info` may be nullptr.
[[nodiscard]] bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                                 const ScaleFactorBands& bands, Error* error);

/// DecodeSpectra for every processor; the kernel sets name it or a faster version of it.
[[nodiscard]] bool DecodeSpectraPortable(const SpectrumTask& first, const SpectrumTask& second,
                                         const ScaleFactorBands& bands, Error* error);

// The fast tables and the decoding of long pairs, which kernels/huffman_loops.h's loops use.
namespace huffman {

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

}  // namespace huffman

}  // namespace mp3
