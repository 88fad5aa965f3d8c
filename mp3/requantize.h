#pragma once
// Requantisation: the decoded sign(v) |v|^(4/3) of each line scaled by its band's gain.

#include "mp3/bands.h"
#include "mp3/layer3.h"
#include "mp3/scale_factors.h"
#include "mp3/side_info.h"

namespace mp3 {

/// Scales the lines [0, nonzero_end) of a granule in place by the gains of their bands, from
/// the global gain, subblock gains and scale factors; the lines above are zero already. Short
/// blocks stay in their coded order (band, window, line).
void RequantizeGranule(float xr[kGranuleLines], int nonzero_end, const GranuleInfo& info,
                       const ScaleFactors& scale_factors, const ScaleFactorBands& bands);

}  // namespace mp3
