#include "hybrid.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "filterbank_simd.h"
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
  alignas(16) float windowed_cos36[4][18][36];
  alignas(16) float windowed_cos12[6][12];          // short window times cos12, by line k, output i
  decltype(&WindowedImdct36Sse2) windowed_imdct36;  // the kernel for this processor
  alignas(16) float cs[8];
  alignas(16) float ca[8];
};

const HybridTables& Tables() {
  static const HybridTables tables = [] {
    HybridTables t{};
    t.windowed_imdct36 = CpuHasAvx2Fma() ? WindowedImdct36Avx2 : WindowedImdct36Sse2;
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

__m128 Reverse(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

bool IsSilent(const float lines[18]) {
  const __m128 zero = _mm_setzero_ps();
  __m128 nonzero = _mm_cmpneq_ps(_mm_loadu_ps(lines), zero);
  for (int i = 4; i < 16; i += 4)
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(lines + i), zero));
  return _mm_movemask_ps(nonzero) == 0 && lines[16] == 0.0f && lines[17] == 0.0f;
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

// Butterfly i pairs line 18 sb - 1 - i with line 18 sb + i: four at a time, the lines below
// the boundary read and written in reverse order.
void ReduceAliasing(float xr[576], int boundaries) {
  const HybridTables& t = Tables();
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* boundary = xr + 18 * sb;
    for (int i = 0; i < 8; i += 4) {
      const __m128 cs = _mm_load_ps(t.cs + i);
      const __m128 ca = _mm_load_ps(t.ca + i);
      const __m128 bu = Reverse(_mm_loadu_ps(boundary - 4 - i));
      const __m128 bd = _mm_loadu_ps(boundary + i);
      _mm_storeu_ps(boundary - 4 - i, Reverse(_mm_sub_ps(_mm_mul_ps(bu, cs), _mm_mul_ps(bd, ca))));
      _mm_storeu_ps(boundary + i, _mm_add_ps(_mm_mul_ps(bd, cs), _mm_mul_ps(bu, ca)));
    }
  }
}

void WindowedImdct36Sse2(const float in[18], const float matrix[18][36], float z[36]) {
  __m128 sum[9] = {};
  for (int k = 0; k < 18; ++k) {
    const __m128 line = _mm_set1_ps(in[k]);
#pragma GCC unroll 9  // keeps the sums in registers
    for (int b = 0; b < 9; ++b) {
      sum[b] = _mm_add_ps(sum[b], _mm_mul_ps(_mm_loadu_ps(matrix[k] + 4 * b), line));
    }
  }
  for (int b = 0; b < 9; ++b) _mm_storeu_ps(z + 4 * b, sum[b]);
}

namespace {

void TransformSubband(const HybridTables& t, const float in[18], int block_type, float overlap[18],
                      float out[18]) {
  float z[36];
  if (block_type == kBlockTypeShort) {
    // Three windowed 12-point transforms of lines 3k + window, overlapping by six outputs.
    alignas(16) float y[3][12];
    for (int window = 0; window < 3; ++window) {
      __m128 sum[3] = {};
      for (int k = 0; k < 6; ++k) {
        const __m128 line = _mm_set1_ps(in[3 * k + window]);
        for (int b = 0; b < 3; ++b) {
          sum[b] = _mm_add_ps(sum[b], _mm_mul_ps(_mm_load_ps(t.windowed_cos12[k] + 4 * b), line));
        }
      }
      for (int b = 0; b < 3; ++b) _mm_store_ps(y[window] + 4 * b, sum[b]);
    }
    for (int i = 0; i < 6; ++i) {
      z[i] = 0.0f;
      z[6 + i] = y[0][i];
      z[12 + i] = y[0][6 + i] + y[1][i];
      z[18 + i] = y[1][6 + i] + y[2][i];
      z[24 + i] = y[2][6 + i];
      z[30 + i] = 0.0f;
    }
  } else {
    t.windowed_imdct36(in, t.windowed_cos36[block_type], z);
  }
  for (int i = 0; i < 16; i += 4) {
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(z + i), _mm_loadu_ps(overlap + i)));
  }
  out[16] = z[16] + overlap[16];
  out[17] = z[17] + overlap[17];
  std::memcpy(overlap, z + 18, sizeof(float) * 18);
}

}  // namespace

void HybridSubband(const float in[18], int block_type, float overlap[18], float out[18]) {
  TransformSubband(Tables(), in, block_type, overlap, out);
}

void HybridGranule(const float xr[576], const int block_types[32], float overlap[32][18],
                   float samples[18][32]) {
  // Four subbands at a time, so that their outputs go to samples[time][subband] by 4x4
  // transposes; rows hold 20 values for the last, half-used transpose.
  const HybridTables& t = Tables();
  const __m128 odd_times = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  for (int first = 0; first < 32; first += 4) {
    alignas(16) float out[4][20] = {};
    for (int n = 0; n < 4; ++n) {
      const int sb = first + n;
      const float* in = xr + 18 * sb;
      if (IsSilent(in)) {
        // The transform of silence is silence: only the overlap remains.
        std::copy(overlap[sb], overlap[sb] + 18, out[n]);
        std::fill(overlap[sb], overlap[sb] + 18, 0.0f);
      } else {
        TransformSubband(t, in, block_types[sb], overlap[sb], out[n]);
      }
      if (sb & 1) {  // frequency inversion: odd times of odd subbands change sign
#pragma GCC unroll 5
        for (int i = 0; i < 20; i += 4)
          _mm_store_ps(out[n] + i, _mm_xor_ps(_mm_load_ps(out[n] + i), odd_times));
      }
    }
    for (int time = 0; time < 20; time += 4) {
      __m128 row0 = _mm_load_ps(out[0] + time);
      __m128 row1 = _mm_load_ps(out[1] + time);
      __m128 row2 = _mm_load_ps(out[2] + time);
      __m128 row3 = _mm_load_ps(out[3] + time);
      _MM_TRANSPOSE4_PS(row0, row1, row2, row3);
      _mm_storeu_ps(samples[time] + first, row0);
      _mm_storeu_ps(samples[time + 1] + first, row1);
      if (time == 16) break;
      _mm_storeu_ps(samples[time + 2] + first, row2);
      _mm_storeu_ps(samples[time + 3] + first, row3);
    }
  }
}

}  // namespace mp3
