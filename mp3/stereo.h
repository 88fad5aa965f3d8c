#pragma once
// Joint stereo: mid/side and intensity stereo, on requantised lines in coded order.

#include "mp3/bands.h"
#include "mp3/layer3.h"
#include "mp3/scale_factors.h"
#include "mp3/side_info.h"

namespace mp3 {

/// left, right = (mid + side) / sqrt 2, (mid - side) / sqrt 2 over [begin, end).
void MidSideLines(float* left, float* right, int begin, int end);

/// left, right = left * k_l, left * k_r with the ratios of intensity position 0..6.
void IntensityLines(float* left, float* right, int begin, int end, int position);

/// Applies the frame's stereo coding to one granule. The intensity region starts above the
/// highest non-zero line of the right channel, per window for short blocks; bands there take
/// their position from the right channel's scale factors, and a position of 7 or more marks a
/// band that is coded as mid/side (or left/right) instead.
void JointStereo(float left[kGranuleLines], float right[kGranuleLines],
                 const GranuleInfo& right_info, const ScaleFactors& right_scale_factors,
                 const ScaleFactorBands& bands, bool mid_side, bool intensity);

}  // namespace mp3
