/*
 * Turns each granule's subband steps into 16-bit samples through the active kernel set. For each
 * step a matrixing kernel writes 64 values into the ring in SynthesisState, and a window kernel
 * then sums the ring's history into output, two steps per call. The tables both kernels read are
 * built at compile time. The ring and its offset carry over between calls, so each channel needs
 * its own state and its granules must come in order.
 */
#include "mp3/synthesis.h"

#include "mp3/kernels/kernels.h"
#include "mp3/tables/math_tables.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

struct SynthesisTables {
  MatrixTables matrix;
  alignas(32) float window[512];
};

constexpr SynthesisTables MakeSynthesisTables() {
  SynthesisTables t{};
  for (int k = 0; k < 16; ++k) {
    for (int q = 0; q < 16; ++q) t.matrix.odd[k][q] = tables::kMatrixOdd[k][q];
  }
  for (int k = 0; k < 8; ++k) {
    for (int r = 0; r < 8; ++r) {
      t.matrix.even_even[k][r] = tables::kMatrixEvenEven[k][r];
      t.matrix.even_odd[k][r] = tables::kMatrixEvenOdd[k][r];
    }
  }
  // D[512 - i] mirrors D[i] with its sign flipped, except at multiples of 64.
  for (int i = 0; i <= 256; ++i) {
    const float value = static_cast<float>(tables::kSynthesisWindowHalf[i] / 65536.0);
    t.window[i] = value;
    // The guard leaves out i = 0, whose mirror would be index 512, past the end, and i = 256,
    // which is its own mirror and would lose its sign. So window[257] is -window[255], while
    // window[448] equals window[64].
    if (i > 0 && i < 256) t.window[512 - i] = (i % 64 == 0) ? value : -value;
  }
  return t;
}

constexpr SynthesisTables kTables = MakeSynthesisTables();

}  // namespace

void SynthesizeGranule(SynthesisState& state, const float samples[18][32],
                       std::int16_t out[kGranuleLines]) {
  const KernelSet& kernels = ActiveKernels();
  const SynthesisTables& tables = kTables;
  // A kernel's steps are all written before their windows are summed: the ring holds 16 steps
  // beyond the 16 that a window reads. 64 values from a multiple of 64 never wrap.
  const int lanes = kernels.matrix_lanes;
  // Whole batches go first and leave an even remainder for the loop below: 4 lanes cover steps
  // 0..15 and leave 2. The lane count must be even and from 2 to 8, the size of `steps`.
  int t = 0;
  for (; t + lanes <= 18; t += lanes) {
    float* steps[8];
    for (int step = 0; step < lanes; ++step) {
      state.offset = (state.offset - 64) & 2047;
      steps[step] = state.v + state.offset;
    }
    kernels.matrix_in_lanes(tables.matrix, samples + t, steps);
    for (int pair = 0; pair < lanes; pair += 2) {
      // The offset now belongs to the batch's last step, and each window call starts from the
      // newer step of its pair. With 4 lanes from offset 0 the steps land at 1984, 1920, 1856 and
      // 1792; pair 0 reads from 1920, pair 2 from 1792.
      kernels.window(tables.window, state.v, (state.offset + 64 * (lanes - 2 - pair)) & 2047,
                     out + 32 * (t + pair));
    }
  }
  for (; t < 18; t += 2) {
    const int first = (state.offset - 64) & 2047;
    state.offset = (state.offset - 128) & 2047;
    kernels.matrix(tables.matrix, samples + t, state.v + first, state.v + state.offset);
    kernels.window(tables.window, state.v, state.offset, out + 32 * t);
  }
}

void InterleaveChannels(const std::int16_t left[kGranuleLines],
                        const std::int16_t right[kGranuleLines], std::int16_t frames[1152]) {
  ActiveKernels().interleave(left, right, frames);
}

}  // namespace mp3
