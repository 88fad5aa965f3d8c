#pragma once
// From spectral lines to subband samples: reordering of short blocks, alias reduction, the
// inverse MDCT with its windows, overlap-add and frequency inversion.

#include "mp3/bands.h"
#include "mp3/kernels/kernels.h"
#include "mp3/layer3.h"

namespace mp3 {

/// Puts short-block lines from coded order (band, window, line) into (band, line, window) order,
/// from short band `first_band` on (3 for mixed blocks, else 0).
void ReorderShortLines(float xr[kGranuleLines], int first_band, const ScaleFactorBands& bands);

/// The alias-reduction butterflies across the first `boundaries` subband boundaries (31 for
/// long blocks, 1 for mixed blocks).
void ReduceAliasing(float xr[kGranuleLines], int boundaries);

/// What the hybrid filterbank keeps of a channel from granule to granule.
struct HybridState {
  alignas(32) float overlap[18][32] = {};    // second halves of the transforms, by time, subband
  bool quiet[4] = {true, true, true, true};  // whether subbands 8g..8g+7 overlap with zeros
};

/// A granule of 32 subbands: `block_types[sb]` per subband; writes samples[time][subband] with
/// frequency inversion applied.
void HybridGranule(const float xr[kGranuleLines], const int block_types[32], HybridState& state,
                   float samples[18][32]);

}  // namespace mp3
