#pragma once
// A granule's quantised spectrum (its part 3), decoded with the active kernel set's Huffman
// decoding.

#include <cstddef>
#include <string>

#include "mp3/huffman.h"

namespace mp3 {

/// Decodes the big-value and count1 regions from the reader's position; `end_position` is the
/// bit where the granule's part 3 ends. Fills all 576 `lines` with the decoded values v as
/// sign(v) |v|^(4/3), before any gain, and sets `*nonzero_end` to the line after the last
/// decoded one. Fails on region counts past the band table, an unusable code table, or big
/// values past line 576.
[[nodiscard]] bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info,
                                  const ScaleFactorBands& bands, std::size_t end_position,
                                  float lines[kGranuleLines], int* nonzero_end, std::string* error);

/// Decodes two spectra of the same main data as DecodeSpectrum decodes each, side by side;
/// fails with the first one's error if it has one. `second.info` may be nullptr.
[[nodiscard]] bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                                 const ScaleFactorBands& bands, std::string* error);

}  // namespace mp3
