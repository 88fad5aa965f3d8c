#pragma once
// Huffman decoding of one granule's quantised spectrum (its part 3).

#include <cstddef>
#include <cstdint>
#include <string>

#include "mp3/bands.h"
#include "mp3/bit_reader.h"
#include "mp3/layer3.h"
#include "mp3/side_info.h"
#include "mp3/tables/tables.h"

namespace mp3 {

/// Decodes one code word of a used table: x << 4 | y, or v << 3 | w << 2 | x << 1 | y for a
/// count1 table. The codes are complete, so every bit sequence decodes.
int DecodeCodeWord(BitReader& reader, const tables::HuffmanTable& table);

/// Decodes the big-value and count1 regions from the reader's position; `end_position` is the
/// bit where the granule's part 3 ends. Fills all 576 `lines` with the decoded values v as
/// sign(v) |v|^(4/3), before any gain, and sets `*nonzero_end` to the line after the last
/// decoded one. Fails on region counts past the band table, an unusable code table, or big
/// values past line 576.
[[nodiscard]] bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info,
                                  const ScaleFactorBands& bands, std::size_t end_position,
                                  float lines[kGranuleLines], int* nonzero_end, std::string* error);

/// One granule and channel's spectrum: DecodeSpectrum's arguments.
struct SpectrumTask {
  BitReader* reader;
  const GranuleInfo* info;  // nullptr: no spectrum
  std::size_t end_position;
  float* lines;
  int* nonzero_end;
};

/// Decodes two spectra of the same main data as DecodeSpectrum decodes each, side by side;
/// fails with the first one's error if it has one. `second.info` may be nullptr.
[[nodiscard]] bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                                 const ScaleFactorBands& bands, std::string* error);

/// DecodeSpectra for every processor; the kernel sets name it or a faster version of it.
[[nodiscard]] bool DecodeSpectraPortable(const SpectrumTask& first, const SpectrumTask& second,
                                         const ScaleFactorBands& bands, std::string* error);

}  // namespace mp3
