#pragma once
// Huffman decoding of the granules' quantised spectra (their part 3), the stage: DecodeSpectra
// checks the side information and plans each spectrum's regions (huffman.cpp), and runs the
// active kernel set's loops over them (kernels/huffman_loops.h, in kernels/huffman_portable.cpp
// and kernels/x86/huffman_bmi2.cpp, over the tables of kernels/huffman_tables.h).

#include <cstddef>

#include "mp3/bands.h"
#include "mp3/bit_reader.h"
#include "mp3/error.h"
#include "mp3/side_info.h"

namespace mp3 {

/// One granule and channel's spectrum, as Huffman decoding takes it: the reader at its first
/// bit, `end_position` the bit where its part 3 ends, and where the lines go.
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

}  // namespace mp3
