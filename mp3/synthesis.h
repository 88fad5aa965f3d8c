#pragma once
// The polyphase synthesis filterbank: 32 subband samples in, 32 PCM samples out.

#include <cstdint>

#include "mp3/kernels/kernels.h"
#include "mp3/layer3.h"

namespace mp3 {

struct SynthesisState {
  // The V vector as a ring, newest 64 values from `offset`: 1024 values are in use, and twice
  // that lets the next step's values be written before this one's window has read them.
  alignas(32) float v[2048] = {};
  int offset = 0;
};

/// A granule's 18 steps for one channel: 576 samples in time order.
void SynthesizeGranule(SynthesisState& state, const float samples[18][32],
                       std::int16_t out[kGranuleLines]);

/// Stereo sample frames from a granule's two channels (the same array twice for mono).
void InterleaveChannels(const std::int16_t left[kGranuleLines],
                        const std::int16_t right[kGranuleLines], std::int16_t frames[1152]);

}  // namespace mp3
