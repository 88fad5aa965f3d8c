// The portable kernels: plain C++ for any processor, with the operations in the same order as
// the vector versions without fused multiply-adds, so that they round alike.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mp3/huffman.h"
#include "mp3/kernels/kernels.h"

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

void Alias(float xr[kGranuleLines], int boundaries, const float cs[8], const float ca[8]) {
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* boundary = xr + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      const float bu = boundary[-1 - i];
      const float bd = boundary[i];
      boundary[-1 - i] = bu * cs[i] - bd * ca[i];
      boundary[i] = bd * cs[i] + bu * ca[i];
    }
  }
}

void LongImdct(const float in[18], const float matrix[18][36], float z[36]) {
  float sum[36] = {};
  for (int k = 0; k < 18; ++k) {
    for (int i = 0; i < 36; ++i) sum[i] += matrix[k][i] * in[k];
  }
  std::copy(sum, sum + 36, z);
}

void ShortImdct(const float in[18], const float windowed_cos12[6][12], float z[36]) {
  float y[3][12] = {};
  for (int window = 0; window < 3; ++window) {
    for (int k = 0; k < 6; ++k) {
      for (int i = 0; i < 12; ++i) y[window][i] += windowed_cos12[k][i] * in[3 * k + window];
    }
  }
  for (int i = 0; i < 6; ++i) {
    z[i] = 0.0f;
    z[6 + i] = y[0][i];
    z[12 + i] = y[0][6 + i] + y[1][i];
    z[18 + i] = y[1][6 + i] + y[2][i];
    z[24 + i] = y[2][6 + i];
    z[30 + i] = 0.0f;
  }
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

struct Complex {
  float re;
  float im;
};

Complex Multiply(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The 3-point DFT (sign -) of a0, a1, a2.
void Dft3(Complex a0, Complex a1, Complex a2, Complex out[3]) {
  constexpr float kHalfSqrt3 = 0.866025403784438647f;
  const Complex sum = {a1.re + a2.re, a1.im + a2.im};
  const Complex diff = {a1.re - a2.re, a1.im - a2.im};
  out[0] = {a0.re + sum.re, a0.im + sum.im};
  const Complex rest = {a0.re - 0.5f * sum.re, a0.im - 0.5f * sum.im};
  out[1] = {rest.re + kHalfSqrt3 * diff.im, rest.im - kHalfSqrt3 * diff.re};
  out[2] = {rest.re - kHalfSqrt3 * diff.im, rest.im + kHalfSqrt3 * diff.re};
}

// The DCT-IV of one subband's lines, lane `s` of the tables (see Dct4Tables).
void Dct4(const float x[18], const Dct4Tables& dct, int s, float y[18]) {
  const auto table = [s](const float value[2][8]) { return Complex{value[0][s], value[1][s]}; };
  Complex v[9];
  for (int k = 0; k < 9; ++k) v[k] = Multiply({x[2 * k], x[17 - 2 * k]}, table(dct.pre[k]));
  Complex inner[3][3];
  for (int k2 = 0; k2 < 3; ++k2) Dft3(v[k2], v[k2 + 3], v[k2 + 6], inner[k2]);
  inner[1][1] = Multiply(inner[1][1], table(dct.twiddle[0]));
  inner[1][2] = Multiply(inner[1][2], table(dct.twiddle[1]));
  inner[2][1] = Multiply(inner[2][1], table(dct.twiddle[1]));
  inner[2][2] = Multiply(inner[2][2], table(dct.twiddle[2]));
  for (int m1 = 0; m1 < 3; ++m1) {
    Complex outer[3];
    Dft3(inner[0][m1], inner[1][m1], inner[2][m1], outer);
    for (int m2 = 0; m2 < 3; ++m2) {
      const int m = m1 + 3 * m2;
      const Complex u = Multiply(outer[m2], table(dct.post[m]));
      y[2 * m] = u.re;
      y[17 - 2 * m] = -u.im;
    }
  }
}

void LongBlocks(const float in[144], const Dct4Tables& dct, const float window[36], float* overlap,
                float* rows, int stride) {
  for (int s = 0; s < 8; ++s) {
    float y[18];
    Dct4(in + 18 * s, dct, s, y);
    for (int t = 0; t < 18; ++t) {
      const float first = y[t < 9 ? 9 + t : 26 - t];
      const float second = y[t < 9 ? 8 - t : t - 9];
      float& kept = overlap[t * stride + s];
      const float out = first * window[t] + kept;
      kept = second * window[18 + t];
      rows[t * stride + s] = (s & t & 1) ? -out : out;
    }
  }
}

void Scale(float* lines, int count, float gain) {
  for (int i = 0; i < count; ++i) lines[i] *= gain;
}

void MidSide(float* left, float* right, int count) {
  constexpr float kInverseSqrt2 = 0.70710678118654752f;
  for (int i = 0; i < count; ++i) {
    const float mid = left[i];
    const float side = right[i];
    left[i] = (mid + side) * kInverseSqrt2;
    right[i] = (mid - side) * kInverseSqrt2;
  }
}

void Intensity(float* left, float* right, int count, float k_left, float k_right) {
  for (int i = 0; i < count; ++i) {
    const float value = left[i];
    left[i] = value * k_left;
    right[i] = value * k_right;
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
                                    .alias = Alias,
                                    .long_imdct = LongImdct,
                                    .short_imdct = ShortImdct,
                                    .to_time_order = ToTimeOrder,
                                    .long_blocks = LongBlocks,
                                    .scale = Scale,
                                    .mid_side = MidSide,
                                    .intensity = Intensity};

}  // namespace mp3
