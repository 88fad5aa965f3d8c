#include "mp3/granule.h"

#include "mp3/huffman.h"
#include "mp3/hybrid.h"
#include "mp3/requantize.h"
#include "mp3/stereo.h"

namespace mp3 {
namespace {

// Reads every granule and channel's scale factors and decodes their spectra, two at a time:
// both channels of a granule, or a mono frame's two granules.
bool ReadMainData(const BitReader& reader, const FrameParams& frame, const SideInfo& side_info,
                  GranuleScratch& scratch, Error* error) {
  BitReader parts[2][2];
  std::size_t ends[2][2] = {};
  std::size_t position = reader.position;
  for (int granule = 0; granule < 2; ++granule) {
    for (int ch = 0; ch < frame.channels; ++ch) {
      const GranuleInfo& info = side_info.granules[granule][ch];
      ends[granule][ch] = position + static_cast<std::size_t>(info.part2_3_length);
      BitReader& part = parts[granule][ch];
      part = reader;
      part.position = position;
      ScaleFactors& sf = scratch.scale_factors[granule][ch];
      if (granule == 1) sf = scratch.scale_factors[0][ch];  // what scfsi keeps
      ReadScaleFactors(part, info, side_info.scfsi[ch], granule, &sf);
      // Whatever the data said, the next part starts at this one's declared end.
      position = ends[granule][ch];
    }
  }
  const auto task = [&](int granule, int ch) {
    return SpectrumTask{&parts[granule][ch], &side_info.granules[granule][ch], ends[granule][ch],
                        scratch.xr[granule][ch], &scratch.nonzero_end[granule][ch]};
  };
  if (frame.channels == 1) return DecodeSpectra(task(0, 0), task(1, 0), frame.bands, error);
  return DecodeSpectra(task(0, 0), task(0, 1), frame.bands, error) &&
         DecodeSpectra(task(1, 0), task(1, 1), frame.bands, error);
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
void SynthesizeChannel(const GranuleInfo& info, const ScaleFactorBands& bands,
                       float xr[kGranuleLines], ChannelState& state, GranuleScratch& scratch,
                       std::int16_t out[kGranuleLines]) {
  int alias_boundaries = 31;
  if (IsShortBlock(info)) {
    ReorderShortLines(xr, info.mixed_block ? 3 : 0, bands);
    alias_boundaries = info.mixed_block ? 1 : 0;
  }
  ReduceAliasing(xr, alias_boundaries);
  int block_types[32];
  SubbandBlockTypes(info, block_types);
  HybridGranule(xr, block_types, state.hybrid, scratch.samples);
  SynthesizeGranule(state.synthesis, scratch.samples, out);
}

}  // namespace

bool DecodeGranules(const BitReader& reader, const FrameParams& frame, const SideInfo& side_info,
                    ChannelState state[2], GranuleScratch& scratch,
                    std::int16_t pcm[2 * 2 * kGranuleLines], Error* error) {
  if (!ReadMainData(reader, frame, side_info, scratch, error)) return false;
  for (int granule = 0; granule < 2; ++granule) {
    float(*xr)[kGranuleLines] = scratch.xr[granule];
    for (int ch = 0; ch < frame.channels; ++ch) {
      RequantizeGranule(xr[ch], scratch.nonzero_end[granule][ch], side_info.granules[granule][ch],
                        scratch.scale_factors[granule][ch], frame.bands);
    }
    if (frame.channels == 2 && (frame.mid_side || frame.intensity)) {
      JointStereo(xr[0], xr[1], side_info.granules[granule][1], scratch.scale_factors[granule][1],
                  frame.bands, frame.mid_side, frame.intensity);
    }
    for (int ch = 0; ch < frame.channels; ++ch) {
      SynthesizeChannel(side_info.granules[granule][ch], frame.bands, xr[ch], state[ch], scratch,
                        scratch.channel_pcm[ch]);
    }
    // A mono granule fills both channels.
    InterleaveChannels(scratch.channel_pcm[0], scratch.channel_pcm[frame.channels - 1],
                       pcm + granule * 2 * kGranuleLines);
  }
  return true;
}

}  // namespace mp3
