#include "mp3/granule.h"

#include "mp3/huffman.h"
#include "mp3/hybrid.h"
#include "mp3/requantize.h"
#include "mp3/stereo.h"

namespace mp3 {
namespace {

// Reads one channel's scale factors and spectrum, and leaves the reader at the granule's
// declared end whatever the data said.
bool ReadChannel(BitReader& reader, const FrameParams& frame, const SideInfo& side_info,
                 int granule, int ch, GranuleScratch& scratch, std::string* error) {
  const GranuleInfo& info = side_info.granules[granule][ch];
  const std::size_t end = reader.position + static_cast<std::size_t>(info.part2_3_length);
  ReadScaleFactors(reader, info, side_info.scfsi[ch], granule, &scratch.scale_factors[ch]);
  int nonzero_end = 0;
  if (!DecodeSpectrum(reader, info, frame.sample_rate_index, end, scratch.xr[ch], &nonzero_end,
                      error)) {
    return false;
  }
  reader.position = end;
  RequantizeGranule(scratch.xr[ch], nonzero_end, info, scratch.scale_factors[ch],
                    frame.sample_rate_index);
  return true;
}

// The two lowest subbands of a granule with the mixed flag take the normal long window, also
// for start and stop blocks (as the standard's reference decoder does).
void SubbandBlockTypes(const GranuleInfo& info, int block_types[32]) {
  for (int sb = 0; sb < 32; ++sb) {
    const bool long_part = info.mixed_block && sb < 2;
    block_types[sb] = (!info.window_switching || long_part) ? kBlockTypeLong : info.block_type;
  }
}

// Spectral lines of one channel to PCM: reorder, alias reduction, IMDCT, synthesis.
void SynthesizeChannel(const GranuleInfo& info, int sample_rate_index, float xr[576],
                       ChannelState& state, GranuleScratch& scratch, std::int16_t out[576]) {
  int alias_boundaries = 31;
  if (IsShortBlock(info)) {
    ReorderShortLines(xr, info.mixed_block ? 3 : 0, sample_rate_index);
    alias_boundaries = info.mixed_block ? 1 : 0;
  }
  ReduceAliasing(xr, alias_boundaries);
  int block_types[32];
  SubbandBlockTypes(info, block_types);
  HybridGranule(xr, block_types, state.hybrid, scratch.samples);
  SynthesizeGranule(state.synthesis, scratch.samples, out);
}

}  // namespace

bool DecodeGranule(BitReader& reader, const FrameParams& frame, const SideInfo& side_info,
                   int granule, ChannelState state[2], GranuleScratch& scratch,
                   std::int16_t pcm[2 * kGranuleSamples], std::string* error) {
  for (int ch = 0; ch < frame.channels; ++ch) {
    if (!ReadChannel(reader, frame, side_info, granule, ch, scratch, error)) return false;
  }
  if (frame.channels == 2 && (frame.mid_side || frame.intensity)) {
    JointStereo(scratch.xr[0], scratch.xr[1], side_info.granules[granule][1],
                scratch.scale_factors[1], frame.sample_rate_index, frame.mid_side, frame.intensity);
  }
  for (int ch = 0; ch < frame.channels; ++ch) {
    SynthesizeChannel(side_info.granules[granule][ch], frame.sample_rate_index, scratch.xr[ch],
                      state[ch], scratch, scratch.channel_pcm[ch]);
  }
  // A mono granule fills both channels.
  InterleaveChannels(scratch.channel_pcm[0], scratch.channel_pcm[frame.channels - 1], pcm);
  return true;
}

}  // namespace mp3
