// The portable kernels: plain C++ for any processor, with the operations in the same order as
// the vector versions without fused multiply-adds, so that they round alike. The kernels of the
// same shape as the vector sets' are theirs, in one lane (ScalarLanes).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mp3/kernels/kernels.h"
#include "mp3/kernels/lanes_hybrid.h"
#include "mp3/kernels/lanes_scaling.h"

namespace mp3 {
namespace {

// Odd m from the 16 differences of lines k and 31 - k; m = 4r and 4r + 2 from the sums and
// differences of their sums k and 15 - k (see MatrixTables). V[i] = C(16 + i), where C(64 - m)
// = -C(m), C(32) = 0 and C(m + 64) = -C(m).
void MatrixStep(const MatrixTables& tables, const float s[32], float v[64]) {
  float sums[16];
  float diffs[16];
  for (int k = 0; k < 16; ++k) {
    sums[k] = s[k] + s[31 - k];
    diffs[k] = s[k] - s[31 - k];
  }
  float odd[16];
  // Eight outputs at a time, so that their sums stay in registers.
  for (int q0 = 0; q0 < 16; q0 += 8) {
    float acc[8] = {};
    for (int k = 0; k < 16; ++k) {
      for (int q = 0; q < 8; ++q) acc[q] += tables.odd[k][q0 + q] * diffs[k];
    }
    std::copy(acc, acc + 8, odd + q0);
  }
  float even_even[8] = {};
  float even_odd[8] = {};
  for (int k = 0; k < 8; ++k) {
    const float sum = sums[k] + sums[15 - k];
    const float diff = sums[k] - sums[15 - k];
    for (int r = 0; r < 8; ++r) {
      even_even[r] += tables.even_even[k][r] * sum;
      even_odd[r] += tables.even_odd[k][r] * diff;
    }
  }
  float c[33];
  for (int r = 0; r < 8; ++r) {
    c[4 * r] = even_even[r];
    c[4 * r + 2] = even_odd[r];
  }
  for (int q = 0; q < 16; ++q) c[2 * q + 1] = odd[q];
  c[32] = 0.0f;
  for (int n = 0; n < 16; ++n) {
    v[n] = c[16 + n];
    v[48 + n] = -c[n];
  }
  for (int n = 0; n < 32; ++n) v[16 + n] = -c[32 - n];
}

// One step after the other.
void Matrix(const MatrixTables& tables, const float s[2][32], float* first, float* second) {
  MatrixStep(tables, s[0], first);
  MatrixStep(tables, s[1], second);
}

void MatrixFour(const MatrixTables& tables, const float (*s)[32], float* const* out) {
  Matrix(tables, s, out[0], out[1]);
  Matrix(tables, s + 2, out[2], out[3]);
}

// 32 windowed sums as 16-bit samples, in loops without branches that the compiler can give to
// the vector unit.
void ToPcm(const float sums[32], std::int16_t out[32]) {
  float scaled[32];
  // min and max in this order take a NaN to the top.
  for (int j = 0; j < 32; ++j) scaled[j] = std::min(32767.0f, sums[j] * 32768.0f);
  for (int j = 0; j < 32; ++j) scaled[j] = std::max(-32768.0f, scaled[j]);
  // Adding and taking away 1.5 * 2^23 leaves the nearest integer, half to even (the default
  // rounding of float arithmetic), for every value below 2^22: lrint without a call.
  constexpr float kRounder = 12582912.0f;
  for (int j = 0; j < 32; ++j) scaled[j] = (scaled[j] + kRounder) - kRounder;
  for (int j = 0; j < 32; ++j) out[j] = static_cast<std::int16_t>(scaled[j]);
}

// One step's window from V at `start`.
void WindowStep(const float d[512], const float v[2048], int start, std::int16_t out[32]) {
  float sums[32];
  // Eight samples at a time, so that their sums stay in registers.
  for (int j0 = 0; j0 < 32; j0 += 8) {
    float acc[8] = {};
    for (int i = 0; i < 8; ++i) {
      const float* va = v + ((start + 128 * i) & 2047) + j0;
      const float* vb = v + ((start + 128 * i + 96) & 2047) + j0;
      const float* da = d + 64 * i + j0;
      const float* db = da + 32;
      for (int j = 0; j < 8; ++j) {
        acc[j] += da[j] * va[j];
        acc[j] += db[j] * vb[j];
      }
    }
    std::copy(acc, acc + 8, sums + j0);
  }
  ToPcm(sums, out);
}

void Window(const float d[512], const float v[2048], int offset, std::int16_t out[64]) {
  WindowStep(d, v, offset + 64, out);
  WindowStep(d, v, offset, out + 32);
}

void Interleave(const std::int16_t left[kGranuleLines], const std::int16_t right[kGranuleLines],
                std::int16_t frames[1152]) {
  for (int i = 0; i < kGranuleLines; ++i) {
    frames[2 * i] = left[i];
    frames[2 * i + 1] = right[i];
  }
}

bool IsSilent(const float lines[18]) {
  return std::all_of(lines, lines + 18, [](float line) { return line == 0.0f; });
}

void ToTimeOrder(const float z[4][36], float* overlap, float* rows, int stride) {
  for (int n = 0; n < 4; ++n) {
    for (int t = 0; t < 18; ++t) {
      const float out = z[n][t] + overlap[t * stride + n];
      overlap[t * stride + n] = z[n][18 + t];
      rows[t * stride + n] = (n & t & 1) ? -out : out;
    }
  }
}

}  // namespace

const KernelSet kPortableKernels = {.name = "portable",
                                    .decode_spectra = DecodeSpectraPortable,
                                    .matrix = Matrix,
                                    .matrix_in_lanes = MatrixFour,
                                    .matrix_lanes = 4,
                                    .window = Window,
                                    .interleave = Interleave,
                                    .is_silent = IsSilent,
                                    .alias = LanesAlias<ScalarLanes>,
                                    .long_imdct = LanesLongImdct<ScalarLanes>,
                                    .short_imdct = LanesShortImdct<ScalarLanes>,
                                    .to_time_order = ToTimeOrder,
                                    .long_blocks = LanesLongBlocks<ScalarLanes>,
                                    .scale = LanesScale<ScalarLanes>,
                                    .mid_side = LanesMidSide<ScalarLanes>,
                                    .intensity = LanesIntensity<ScalarLanes>};

}  // namespace mp3
