#pragma once
// The per-granule driver: main data to PCM, stage by stage.

#include <cstdint>

#include "mp3/bands.h"
#include "mp3/bit_reader.h"
#include "mp3/error.h"
#include "mp3/hybrid.h"
#include "mp3/layer3.h"
#include "mp3/scale_factors.h"
#include "mp3/side_info.h"
#include "mp3/synthesis.h"

namespace mp3 {

/// What a channel keeps from granule to granule.
struct ChannelState {
  HybridState hybrid;
  SynthesisState synthesis;
};

/// Working arrays, kept with the decoder so that nothing is allocated per frame.
struct GranuleScratch {
  float xr[2][2][kGranuleLines];  // [granule][channel]
  int nonzero_end[2][2];
  ScaleFactors scale_factors[2][2];
  float samples[18][32];
  std::int16_t channel_pcm[2][kGranuleLines];  // each channel's samples before interleaving
};

/// What a granule needs to know of its frame.
struct FrameParams {
  int channels;
  ScaleFactorBands bands;
  bool mid_side;
  bool intensity;
};

/// Decodes a frame's two granules from `reader` (at the main data's first bit) into 2 x 576
/// interleaved stereo sample frames; a mono granule fills both channels.
[[nodiscard]] bool DecodeGranules(const BitReader& reader, const FrameParams& frame,
                                  const SideInfo& side_info, ChannelState state[2],
                                  GranuleScratch& scratch, std::int16_t pcm[2 * 2 * kGranuleLines],
                                  Error* error);

}  // namespace mp3
