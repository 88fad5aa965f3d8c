#include "mp3/stereo.h"

#include <array>
#include <cassert>
#include <cstdint>

#include "mp3/kernels/kernels.h"
#include "mp3/tables/math_tables.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

constexpr std::int8_t kNoIntensity = 7;

bool AnyNonZero(const float* lines, int begin, int end) {
  for (int i = begin; i < end; ++i) {
    if (lines[i] != 0.0f) return true;
  }
  return false;
}

// Intensity positions of the short bands of one window, from the band above the highest
// non-zero right line; band 12 takes band 11's position. Returns the first intensity band.
int ShortWindowPositions(const float* right, const std::int16_t* bands, int first_band, int window,
                         const ScaleFactors& sf, std::int8_t* positions) {
  int start = first_band;
  for (int band = 12; band >= first_band; --band) {
    const int width = bands[band + 1] - bands[band];
    const int begin = 3 * bands[band] + window * width;
    if (AnyNonZero(right, begin, begin + width)) {
      start = band + 1;
      break;
    }
  }
  for (int band = start; band < 13; ++band) {
    const int width = bands[band + 1] - bands[band];
    const int begin = 3 * bands[band] + window * width;
    const int source_band = band == 12 ? 11 : band;
    std::int8_t position = static_cast<std::int8_t>(sf.short_bands[source_band][window]);
    for (int i = begin; i < begin + width; ++i) positions[i] = position;
  }
  return start;
}

// Intensity positions of long bands [first intensity band, end_band); the last long band (21)
// takes band 20's position.
void LongPositions(const float* right, const std::int16_t* bands, int end_band,
                   const ScaleFactors& sf, std::int8_t* positions) {
  int highest = -1;
  for (int i = bands[end_band] - 1; i >= 0; --i) {
    if (right[i] != 0.0f) {
      highest = i;
      break;
    }
  }
  int start = 0;
  while (start < end_band && bands[start] <= highest) ++start;
  for (int band = start; band < end_band; ++band) {
    std::int8_t position = static_cast<std::int8_t>(sf.long_bands[band == 21 ? 20 : band]);
    for (int i = bands[band]; i < bands[band + 1]; ++i) positions[i] = position;
  }
}

}  // namespace

void MidSideLines(float* left, float* right, int begin, int end) {
  ActiveKernels().mid_side(left + begin, right + begin, end - begin);
}

void IntensityLines(float* left, float* right, int begin, int end, int position) {
  assert(position >= 0 && position < kNoIntensity);
  ActiveKernels().intensity(left + begin, right + begin, end - begin,
                            tables::kIntensityLeft[position], tables::kIntensityRight[position]);
}

void JointStereo(float left[kGranuleLines], float right[kGranuleLines],
                 const GranuleInfo& right_info, const ScaleFactors& sf,
                 const ScaleFactorBands& bands, bool mid_side, bool intensity) {
  if (!intensity) {
    if (mid_side) MidSideLines(left, right, 0, kGranuleLines);
    return;
  }
  std::array<std::int8_t, kGranuleLines> positions;
  positions.fill(kNoIntensity);
  const std::int16_t* long_bands = bands.long_starts;
  if (IsShortBlock(right_info)) {
    const std::int16_t* short_bands = bands.short_starts;
    const int first_band = right_info.mixed_block ? 3 : 0;
    int highest_start = 0;
    for (int window = 0; window < 3; ++window) {
      const int start =
          ShortWindowPositions(right, short_bands, first_band, window, sf, positions.data());
      if (start > highest_start) highest_start = start;
    }
    // The long bands of a mixed block join the intensity region only when no window has
    // non-zero lines above them.
    if (right_info.mixed_block && highest_start <= 3) {
      LongPositions(right, long_bands, 8, sf, positions.data());
    }
  } else {
    LongPositions(right, long_bands, 22, sf, positions.data());
  }
  int begin = 0;
  while (begin < kGranuleLines) {
    int end = begin + 1;
    while (end < kGranuleLines && positions[end] == positions[begin]) ++end;
    // Positions 0..6 are intensity positions; 7 marks a band that is not intensity coded, and
    // the larger values that 4-bit scale factors can hold are taken the same way.
    if (positions[begin] < kNoIntensity) {
      IntensityLines(left, right, begin, end, positions[begin]);
    } else if (mid_side) {
      MidSideLines(left, right, begin, end);
    }
    begin = end;
  }
}

}  // namespace mp3
