#pragma once
// The scale-factor bands of a frame's sample rate: looked up once per frame and handed to each
// stage that works band by band.

#include <cstdint>

#include "mp3/tables/tables.h"

namespace mp3 {

/// The first line of each band and the end of the last: 23 long-block entries ending at 576,
/// and 14 short-block entries, in lines of one window, ending at 192.
struct ScaleFactorBands {
  const std::int16_t* long_starts;
  const std::int16_t* short_starts;
};

/// The bands of the sample rate with this index as the frame header codes it (0 to 2).
inline ScaleFactorBands BandsForSampleRate(int sample_rate_index) {
  return {tables::kSfbLong[sample_rate_index], tables::kSfbShort[sample_rate_index]};
}

}  // namespace mp3
