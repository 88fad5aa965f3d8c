#pragma once
// The polyphase synthesis filterbank: 32 subband samples in, 32 PCM samples out.

#include <cstdint>

namespace mp3 {

struct SynthesisState {
  alignas(16) float v[1024] = {};  // the V vector as a ring, newest 64 values from `offset`
  int offset = 0;
};

/// The standard's synthesis window D[0..511] (full scale 1.0).
const float* SynthesisWindow();

/// One step of the filterbank: matrixing into V, windowing with D and summing. Writes 32
/// samples rounded to 16 bits and clipped, `stride` samples apart.
void SynthesizeBlock(SynthesisState& state, const float subbands[32], std::int16_t* out,
                     int stride);

/// A granule's 18 steps for one channel of interleaved stereo `pcm` (channel 0 or 1); the
/// other channel's samples are kept.
void SynthesizeGranule(SynthesisState& state, const float samples[18][32], std::int16_t pcm[1152],
                       int channel);

}  // namespace mp3
