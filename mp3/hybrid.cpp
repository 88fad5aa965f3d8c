#include "mp3/hybrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mp3/kernels/kernels.h"
#include "mp3/side_info.h"
#include "mp3/tables/math_tables.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

struct HybridTables {
  // The long transforms with their window applied, by block type, line k and output i, so
  // that consecutive outputs are one vector; type 2 is unused.
  alignas(32) float windowed_cos36[4][18][36];
  alignas(32) float windowed_cos12[6][12];  // short window times cos12, by line k, output i
  // The long transforms as an 18-point DCT-IV, y[n] = sum_k cos(pi/18 (n + 1/2)(k + 1/2)) x[k];
  // the 36 outputs are y[9..17], -y[17..0], -y[0..8].
  Dct4Tables dct4;
  // The windows with those signs, by block type: window[t] for the first half from y[9 + t]
  // (t < 9) and y[26 - t], window[18 + t] for the second half from y[8 - t] and y[t - 9].
  float folded_window[4][36];
  alignas(32) float cs[8];
  alignas(32) float ca[8];
};

// exp(-i angle) from its real and imaginary parts, repeated for the eight lanes.
constexpr void PutLanes(float out[2][8], const float rotation[2]) {
  for (int lane = 0; lane < 8; ++lane) {
    out[0][lane] = rotation[0];
    out[1][lane] = rotation[1];
  }
}

constexpr Dct4Tables MakeDct4Tables() {
  Dct4Tables dct{};
  for (int k = 0; k < 9; ++k) {
    PutLanes(dct.pre[k], tables::kDct4Pre[k]);
    PutLanes(dct.post[k], tables::kDct4Post[k]);
  }
  for (int i = 0; i < 3; ++i) PutLanes(dct.twiddle[i], tables::kDct4Twiddle[i]);
  return dct;
}

// The windows by block type; type 2 holds the 12-point short window.
struct Windows {
  float window[4][36];
};

constexpr Windows MakeWindows() {
  Windows w{};
  for (int i = 0; i < 36; ++i) {
    const float long_window = tables::kLongWindow[i];
    w.window[kBlockTypeLong][i] = long_window;
    // Start block: long rise, flat, short fall, zeros. Stop block: its mirror image.
    float start = 0.0f;
    if (i < 18) {
      start = long_window;
    } else if (i < 24) {
      start = 1.0f;
    } else if (i < 30) {
      start = tables::kShortWindow[i - 18];
    }
    w.window[kBlockTypeStart][i] = start;
    w.window[kBlockTypeStop][35 - i] = start;
  }
  for (int i = 0; i < 12; ++i) w.window[kBlockTypeShort][i] = tables::kShortWindow[i];
  return w;
}

constexpr HybridTables MakeHybridTables() {
  HybridTables t{};
  const Windows w = MakeWindows();
  for (int type = 0; type < 4; ++type) {
    for (int k = 0; k < 18; ++k) {
      for (int i = 0; i < 36; ++i)
        t.windowed_cos36[type][k][i] = w.window[type][i] * tables::kImdctCos36[i][k];
    }
  }
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 12; ++i)
      t.windowed_cos12[k][i] = w.window[kBlockTypeShort][i] * tables::kImdctCos12[i][k];
  }
  t.dct4 = MakeDct4Tables();
  for (int type = 0; type < 4; ++type) {
    for (int i = 0; i < 18; ++i) {
      t.folded_window[type][i] = i < 9 ? w.window[type][i] : -w.window[type][i];
      t.folded_window[type][18 + i] = -w.window[type][18 + i];
    }
  }
  for (int i = 0; i < 8; ++i) {
    t.cs[i] = tables::kAliasCs[i];
    t.ca[i] = tables::kAliasCa[i];
  }
  return t;
}

constexpr HybridTables kTables = MakeHybridTables();

}  // namespace

void ReorderShortLines(float xr[kGranuleLines], int first_band, const ScaleFactorBands& bands) {
  const std::int16_t* starts = bands.short_starts;
  float reordered[kGranuleLines];
  const int begin = 3 * starts[first_band];
  for (int band = first_band; band < 13; ++band) {
    const int start = 3 * starts[band];
    const int width = starts[band + 1] - starts[band];
    for (int window = 0; window < 3; ++window) {
      for (int line = 0; line < width; ++line) {
        reordered[start + 3 * line + window] = xr[start + window * width + line];
      }
    }
  }
  std::memcpy(xr + begin, reordered + begin,
              sizeof(float) * static_cast<std::size_t>(kGranuleLines - begin));
}

void ReduceAliasing(float xr[kGranuleLines], int boundaries) {
  const HybridTables& t = kTables;
  ActiveKernels().alias(xr, boundaries, t.cs, t.ca);
}

namespace {

// The windowed inverse MDCT of one subband, 36 values to overlap.
void TransformSubband(const KernelSet& kernels, const HybridTables& t, const float in[18],
                      int block_type, float z[36]) {
  if (block_type == kBlockTypeShort) {
    kernels.short_imdct(in, t.windowed_cos12, z);
  } else {
    kernels.long_imdct(in, t.windowed_cos36[block_type], z);
  }
}

bool AllSilent(const KernelSet& kernels, const float* lines, int subbands) {
  for (int sb = 0; sb < subbands; ++sb) {
    if (!kernels.is_silent(lines + 18 * sb)) return false;
  }
  return true;
}

// Four subbands one by one, of any block types.
void MixedSubbands(const KernelSet& kernels, const HybridTables& t, const float* in,
                   const int block_types[4], float* overlap, float* rows) {
  alignas(32) float z[4][36];
  for (int n = 0; n < 4; ++n) {
    const float* lines = in + 18 * n;
    if (kernels.is_silent(lines)) {
      std::fill(z[n], z[n] + 36, 0.0f);  // the transform of silence is silence
    } else {
      TransformSubband(kernels, t, lines, block_types[n], z[n]);
    }
  }
  kernels.to_time_order(z, overlap, rows, 32);
}

}  // namespace

void HybridGranule(const float xr[kGranuleLines], const int block_types[32], HybridState& state,
                   float samples[18][32]) {
  // Eight subbands at a time: long blocks of one type go through the transform together, one
  // subband per vector lane, and come out in time order.
  const KernelSet& kernels = ActiveKernels();
  const HybridTables& t = kTables;
  for (int first = 0; first < 32; first += 8) {
    const float* in = xr + 18 * first;
    float* overlap = &state.overlap[0][first];
    float* rows = &samples[0][first];
    bool& quiet = state.quiet[first / 8];
    const int type = block_types[first];
    bool long_blocks = type != kBlockTypeShort;
    for (int sb = first + 1; sb < first + 8; ++sb) long_blocks &= block_types[sb] == type;
    if (!long_blocks) {
      MixedSubbands(kernels, t, in, block_types + first, overlap, rows);
      MixedSubbands(kernels, t, in + 72, block_types + first + 4, overlap + 4, rows + 4);
      quiet = false;
      continue;
    }
    const bool silent = AllSilent(kernels, in, 8);
    if (silent && quiet) {
      for (int time = 0; time < 18; ++time) std::fill(rows + 32 * time, rows + 32 * time + 8, 0.0f);
      continue;
    }
    kernels.long_blocks(in, t.dct4, t.folded_window[type], overlap, rows, 32);
    quiet = silent;
  }
}

}  // namespace mp3
