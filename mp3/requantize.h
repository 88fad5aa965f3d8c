#pragma once
// Requantisation: quantised values to spectral lines, |v|^(4/3) scaled by the granule's gains.

#include <cstdint>

#include "scale_factors.h"
#include "side_info.h"

namespace mp3 {

/// Scales `count` values by one gain of 2^(quarter_exponent / 4) into `out`.
void RequantizeLines(const std::int32_t* values, int count, int quarter_exponent, float* out);

/// Requantises the lines [0, nonzero_end) of a granule and zeroes the rest. Short blocks stay
/// in their coded order (band, window, line).
void RequantizeGranule(const std::int32_t values[576], int nonzero_end, const GranuleInfo& info,
                       const ScaleFactors& scale_factors, int sample_rate_index, float xr[576]);

}  // namespace mp3
