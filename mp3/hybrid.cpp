#include "hybrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "side_info.h"
#include "tables.h"

namespace mp3 {
namespace {

struct HybridTables {
  float cos36[36][18];
  float cos12[12][6];
  float window[4][36];  // by block type; type 2 holds the 12-point short window
  // The long transforms with their window applied, by block type, line k and output i, so
  // that consecutive outputs are one vector; type 2 is unused.
  alignas(32) float windowed_cos36[4][18][36];
  alignas(32) float windowed_cos12[6][12];  // short window times cos12, by line k, output i
  alignas(32) float cs[8];
  alignas(32) float ca[8];
};

const HybridTables& Tables() {
  static const HybridTables tables = [] {
    HybridTables t{};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 36; ++i) {
      for (int k = 0; k < 18; ++k) {
        t.cos36[i][k] = static_cast<float>(std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1)));
      }
    }
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 6; ++k) {
        t.cos12[i][k] = static_cast<float>(std::cos(pi / 24 * (2 * i + 7) * (2 * k + 1)));
      }
    }
    for (int i = 0; i < 36; ++i) {
      const float long_window = static_cast<float>(std::sin(pi / 36 * (i + 0.5)));
      t.window[kBlockTypeLong][i] = long_window;
      // Start block: long rise, flat, short fall, zeros. Stop block: its mirror image.
      float start = 0.0f;
      if (i < 18) {
        start = long_window;
      } else if (i < 24) {
        start = 1.0f;
      } else if (i < 30) {
        start = static_cast<float>(std::sin(pi / 12 * (i - 18 + 0.5)));
      }
      t.window[kBlockTypeStart][i] = start;
      t.window[kBlockTypeStop][35 - i] = start;
    }
    for (int i = 0; i < 12; ++i) {
      t.window[kBlockTypeShort][i] = static_cast<float>(std::sin(pi / 12 * (i + 0.5)));
    }
    for (int type = 0; type < 4; ++type) {
      for (int k = 0; k < 18; ++k) {
        for (int i = 0; i < 36; ++i)
          t.windowed_cos36[type][k][i] = t.window[type][i] * t.cos36[i][k];
      }
    }
    for (int k = 0; k < 6; ++k) {
      for (int i = 0; i < 12; ++i)
        t.windowed_cos12[k][i] = t.window[kBlockTypeShort][i] * t.cos12[i][k];
    }
    for (int i = 0; i < 8; ++i) {
      const double c = tables::kAntialiasC[i];
      t.cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c * c));
      t.ca[i] = static_cast<float>(c / std::sqrt(1.0 + c * c));
    }
    return t;
  }();
  return tables;
}

}  // namespace

void ReorderShortLines(float xr[576], int first_band, int sample_rate_index) {
  const std::int16_t* bands = tables::kSfbShort[sample_rate_index];
  float reordered[576];
  const int begin = 3 * bands[first_band];
  for (int band = first_band; band < 13; ++band) {
    const int start = 3 * bands[band];
    const int width = bands[band + 1] - bands[band];
    for (int window = 0; window < 3; ++window) {
      for (int line = 0; line < width; ++line) {
        reordered[start + 3 * line + window] = xr[start + window * width + line];
      }
    }
  }
  std::memcpy(xr + begin, reordered + begin, sizeof(float) * static_cast<std::size_t>(576 - begin));
}

void ReduceAliasing(float xr[576], int boundaries) {
  const HybridTables& t = Tables();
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

}  // namespace

void HybridSubband(const float in[18], int block_type, float overlap[18], float out[18]) {
  alignas(32) float z[36];
  TransformSubband(ActiveKernels(), Tables(), in, block_type, z);
  for (int i = 0; i < 18; ++i) out[i] = z[i] + overlap[i];
  std::copy(z + 18, z + 36, overlap);
}

void HybridGranule(const float xr[576], const int block_types[32], float overlap[32][18],
                   float samples[18][32]) {
  // Four subbands at a time, so that the vector kernels can put them in time order by
  // transposes.
  const KernelSet& kernels = ActiveKernels();
  const HybridTables& t = Tables();
  for (int first = 0; first < 32; first += 4) {
    alignas(32) float z[4][36];
    for (int n = 0; n < 4; ++n) {
      const int sb = first + n;
      const float* in = xr + 18 * sb;
      if (kernels.is_silent(in)) {
        std::fill(z[n], z[n] + 36, 0.0f);  // the transform of silence is silence
      } else {
        TransformSubband(kernels, t, in, block_types[sb], z[n]);
      }
    }
    kernels.to_time_order(z, overlap + first, &samples[0][first], 32);
  }
}

}  // namespace mp3
