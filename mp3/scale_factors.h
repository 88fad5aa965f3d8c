#pragma once
// Scale factors of one granule and channel (the part 2 of its main data).

#include <cstdint>

#include "mp3/bit_reader.h"
#include "mp3/side_info.h"

namespace mp3 {

struct ScaleFactors {
  std::uint8_t long_bands[22] = {};      // band 21 carries none and stays 0
  std::uint8_t short_bands[13][3] = {};  // [band][window]; band 12 stays 0
};

/// Reads the scale factors of `granule`. In granule 1 of long blocks, the band groups whose
/// scfsi flag is set keep the values that `scale_factors` holds from granule 0.
void ReadScaleFactors(BitReader& reader, const GranuleInfo& info, const bool scfsi[4], int granule,
                      ScaleFactors* scale_factors);

}  // namespace mp3
