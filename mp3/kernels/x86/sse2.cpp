// The SSE2 kernels: four lanes, present on every x86-64 processor.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mp3/huffman.h"
#include "mp3/kernels/lanes_dct.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {
namespace {

__m128 Reverse(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

__m128 Negate(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }

// Odd m from the 16 differences of lines k and 31 - k; m = 4r and 4r + 2 from the sums and
// differences of their sums k and 15 - k (see MatrixTables).
void MatrixStep(const MatrixTables& tables, const float s[32], float v[64]) {
  __m128 sums[4];
  __m128 odd[4] = {};
  const auto add_line = [&](int k, __m128 diff) {
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b)
      odd[b] = _mm_add_ps(odd[b], _mm_mul_ps(_mm_load_ps(tables.odd[k] + 4 * b), diff));
  };
  for (int k = 0; k < 16; k += 4) {
    const __m128 low = _mm_loadu_ps(s + k);
    const __m128 high = Reverse(_mm_loadu_ps(s + 28 - k));
    sums[k / 4] = _mm_add_ps(low, high);
    const __m128 diffs = _mm_sub_ps(low, high);
    add_line(k, _mm_shuffle_ps(diffs, diffs, 0x00));
    add_line(k + 1, _mm_shuffle_ps(diffs, diffs, 0x55));
    add_line(k + 2, _mm_shuffle_ps(diffs, diffs, 0xaa));
    add_line(k + 3, _mm_shuffle_ps(diffs, diffs, 0xff));
  }
  __m128 ee[2] = {};
  __m128 eo[2] = {};
  const auto add_pair = [&](int k, __m128 sum, __m128 diff) {
    for (int b = 0; b < 2; ++b) {
      ee[b] = _mm_add_ps(ee[b], _mm_mul_ps(_mm_load_ps(tables.even_even[k] + 4 * b), sum));
      eo[b] = _mm_add_ps(eo[b], _mm_mul_ps(_mm_load_ps(tables.even_odd[k] + 4 * b), diff));
    }
  };
  for (int k = 0; k < 8; k += 4) {
    const __m128 low = sums[k / 4];
    const __m128 high = Reverse(sums[3 - k / 4]);
    const __m128 ss = _mm_add_ps(low, high);
    const __m128 sd = _mm_sub_ps(low, high);
    add_pair(k, _mm_shuffle_ps(ss, ss, 0x00), _mm_shuffle_ps(sd, sd, 0x00));
    add_pair(k + 1, _mm_shuffle_ps(ss, ss, 0x55), _mm_shuffle_ps(sd, sd, 0x55));
    add_pair(k + 2, _mm_shuffle_ps(ss, ss, 0xaa), _mm_shuffle_ps(sd, sd, 0xaa));
    add_pair(k + 3, _mm_shuffle_ps(ss, ss, 0xff), _mm_shuffle_ps(sd, sd, 0xff));
  }
  __m128 c[9];
  for (int h = 0; h < 2; ++h) {
    const __m128 p = _mm_unpacklo_ps(ee[h], eo[h]);
    const __m128 q = _mm_unpackhi_ps(ee[h], eo[h]);
    c[4 * h] = _mm_unpacklo_ps(p, odd[2 * h]);
    c[4 * h + 1] = _mm_unpackhi_ps(p, odd[2 * h]);
    c[4 * h + 2] = _mm_unpacklo_ps(q, odd[2 * h + 1]);
    c[4 * h + 3] = _mm_unpackhi_ps(q, odd[2 * h + 1]);
  }
  // c[m] for m = 0..31 as eight vectors, and c[32] = 0. V[i] = C(16 + i), where C(64 - m) =
  // -C(m), C(32) = 0 and C(m + 64) = -C(m): V[0..15] = c[16..31], V[48..63] = -c[0..15] and
  // V[16 + n] = -c[32 - n], formed in registers.
  c[8] = _mm_setzero_ps();
  for (int n = 0; n < 4; ++n) {
    _mm_storeu_ps(v + 4 * n, c[4 + n]);
    _mm_storeu_ps(v + 48 + 4 * n, Negate(c[n]));
  }
  for (int i = 0; i < 8; ++i) {
    // c[32 - 4i], c[31 - 4i], c[30 - 4i], c[29 - 4i]
    const __m128 ends = _mm_shuffle_ps(c[8 - i], c[7 - i], _MM_SHUFFLE(3, 3, 0, 0));
    _mm_storeu_ps(v + 16 + 4 * i, Negate(_mm_shuffle_ps(ends, c[7 - i], _MM_SHUFFLE(1, 2, 2, 0))));
  }
}

// Scales to 16 bits, rounds half to even and saturates; the results are 32-bit integers.
__m128i ToPcm4(__m128 samples) {
  const __m128 scaled = _mm_mul_ps(samples, _mm_set1_ps(32768.0f));
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(scaled, top), bottom));
}

// One step after the other.
void Matrix(const MatrixTables& tables, const float s[2][32], float* first, float* second) {
  MatrixStep(tables, s[0], first);
  MatrixStep(tables, s[1], second);
}

struct Sse2Lanes {
  using Vector = __m128;
  static Vector Add(Vector a, Vector b) { return _mm_add_ps(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
  static Vector MulByConstant(Vector a, float c) { return _mm_mul_ps(a, _mm_set1_ps(c)); }
  static Vector Negate(Vector a) { return mp3::Negate(a); }
  static Vector Zero() { return _mm_setzero_ps(); }
  static Vector Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, Vector a) { _mm_storeu_ps(p, a); }
  static void Transpose(Vector r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static constexpr int kCount = 4;
};

// One step in each of four lanes.
void MatrixFour(const MatrixTables&, const float (*s)[32], float* const* out) {
  LanesMatrix<Sse2Lanes>(s, out);
}

// One step's window from V at `start`: eight sums of four lanes.
void WindowStep(const float d[512], const float v[2048], int start, std::int16_t out[32]) {
  __m128 acc[8] = {};
  for (int i = 0; i < 8; ++i) {
    const float* va = v + ((start + 128 * i) & 2047);
    const float* vb = v + ((start + 128 * i + 96) & 2047);
    const float* da = d + 64 * i;
    const float* db = da + 32;
#pragma GCC unroll 8  // keeps the sums in registers
    for (int b = 0; b < 8; ++b) {
      acc[b] = _mm_add_ps(acc[b], _mm_mul_ps(_mm_load_ps(da + 4 * b), _mm_load_ps(va + 4 * b)));
      acc[b] = _mm_add_ps(acc[b], _mm_mul_ps(_mm_load_ps(db + 4 * b), _mm_load_ps(vb + 4 * b)));
    }
  }
  for (int b = 0; b < 8; b += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * b),
                     _mm_packs_epi32(ToPcm4(acc[b]), ToPcm4(acc[b + 1])));
  }
}

// With four lanes the sums of two steps do not fit in the registers: one step after the other.
void Window(const float d[512], const float v[2048], int offset, std::int16_t out[64]) {
  WindowStep(d, v, offset + 64, out);
  WindowStep(d, v, offset, out + 32);
}

void Interleave(const std::int16_t left[kGranuleLines], const std::int16_t right[kGranuleLines],
                std::int16_t frames[1152]) {
  for (int i = 0; i < kGranuleLines; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
}

bool IsSilent(const float lines[18]) {
  const __m128 zero = _mm_setzero_ps();
  __m128 nonzero = _mm_cmpneq_ps(_mm_loadu_ps(lines), zero);
  for (int i = 4; i < 16; i += 4)
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(lines + i), zero));
  return _mm_movemask_ps(nonzero) == 0 && lines[16] == 0.0f && lines[17] == 0.0f;
}

// Four butterflies at a time, the lines below the boundary read and written in reverse order.
void Alias(float xr[kGranuleLines], int boundaries, const float cs_table[8],
           const float ca_table[8]) {
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* boundary = xr + 18 * sb;
    for (int i = 0; i < 8; i += 4) {
      const __m128 cs = _mm_loadu_ps(cs_table + i);
      const __m128 ca = _mm_loadu_ps(ca_table + i);
      const __m128 bu = Reverse(_mm_loadu_ps(boundary - 4 - i));
      const __m128 bd = _mm_loadu_ps(boundary + i);
      _mm_storeu_ps(boundary - 4 - i, Reverse(_mm_sub_ps(_mm_mul_ps(bu, cs), _mm_mul_ps(bd, ca))));
      _mm_storeu_ps(boundary + i, _mm_add_ps(_mm_mul_ps(bd, cs), _mm_mul_ps(bu, ca)));
    }
  }
}

void LongImdct(const float in[18], const float matrix[18][36], float z[36]) {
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

// Three windowed 12-point transforms of lines 3k + window, overlapping by six outputs.
void ShortImdct(const float in[18], const float windowed_cos12[6][12], float z[36]) {
  alignas(16) float y[3][12];
  for (int window = 0; window < 3; ++window) {
    __m128 sum[3] = {};
    for (int k = 0; k < 6; ++k) {
      const __m128 line = _mm_set1_ps(in[3 * k + window]);
      for (int b = 0; b < 3; ++b) {
        sum[b] = _mm_add_ps(sum[b], _mm_mul_ps(_mm_loadu_ps(windowed_cos12[k] + 4 * b), line));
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
}

// 4x4 transposes of the four transforms' halves, then overlap-add and frequency inversion by
// time; the last, half-used transposes read two columns past each half.
void ToTimeOrder(const float z[4][36], float* overlap, float* rows, int stride) {
  alignas(16) float padded[4][40] = {};
  for (int n = 0; n < 4; ++n) {
    std::memcpy(padded[n], z[n], sizeof(float) * 18);
    std::memcpy(padded[n] + 20, z[n] + 18, sizeof(float) * 18);
  }
  const __m128 odd_subbands = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  for (int time = 0; time < 18; time += 4) {
    __m128 first[4];
    __m128 second[4];
    for (int n = 0; n < 4; ++n) {
      first[n] = _mm_load_ps(padded[n] + time);
      second[n] = _mm_load_ps(padded[n] + 20 + time);
    }
    _MM_TRANSPOSE4_PS(first[0], first[1], first[2], first[3]);
    _MM_TRANSPOSE4_PS(second[0], second[1], second[2], second[3]);
    for (int i = 0; i < 4 && time + i < 18; ++i) {
      float* row = rows + (time + i) * stride;
      float* kept = overlap + (time + i) * stride;
      __m128 out = _mm_add_ps(first[i], _mm_loadu_ps(kept));
      if (i & 1) out = _mm_xor_ps(out, odd_subbands);
      _mm_storeu_ps(row, out);
      _mm_storeu_ps(kept, second[i]);
    }
  }
}

}  // namespace

void TransposeLinesSse2(const float* in, __m128 x[18]) {
  for (int k = 0; k < 16; k += 4) {
    __m128 r0 = _mm_loadu_ps(in + k);
    __m128 r1 = _mm_loadu_ps(in + 18 + k);
    __m128 r2 = _mm_loadu_ps(in + 36 + k);
    __m128 r3 = _mm_loadu_ps(in + 54 + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    x[k] = r0;
    x[k + 1] = r1;
    x[k + 2] = r2;
    x[k + 3] = r3;
  }
  const __m128 zero = _mm_setzero_ps();
  const __m128 a = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(in + 16));
  const __m128 b = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(in + 34));
  const __m128 c = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(in + 52));
  const __m128 d = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(in + 70));
  const __m128 ab = _mm_unpacklo_ps(a, b);  // a16 b16 a17 b17
  const __m128 cd = _mm_unpacklo_ps(c, d);
  x[16] = _mm_movelh_ps(ab, cd);
  x[17] = _mm_movehl_ps(cd, ab);
}

namespace {

struct Complex4 {
  __m128 re;
  __m128 im;
};

// a times the value of `table` (real and imaginary parts, eight lanes) from `lane` on.
Complex4 Multiply(Complex4 a, const float table[2][8], int lane) {
  const __m128 re = _mm_load_ps(table[0] + lane);
  const __m128 im = _mm_load_ps(table[1] + lane);
  return {_mm_sub_ps(_mm_mul_ps(a.re, re), _mm_mul_ps(a.im, im)),
          _mm_add_ps(_mm_mul_ps(a.re, im), _mm_mul_ps(a.im, re))};
}

// The 3-point DFT (sign -) of a0, a1, a2, as the portable version.
void Dft3(Complex4 a0, Complex4 a1, Complex4 a2, Complex4 out[3]) {
  const __m128 half_sqrt3 = _mm_set1_ps(0.866025403784438647f);
  const __m128 half = _mm_set1_ps(0.5f);
  const Complex4 sum = {_mm_add_ps(a1.re, a2.re), _mm_add_ps(a1.im, a2.im)};
  const Complex4 diff = {_mm_sub_ps(a1.re, a2.re), _mm_sub_ps(a1.im, a2.im)};
  out[0] = {_mm_add_ps(a0.re, sum.re), _mm_add_ps(a0.im, sum.im)};
  const Complex4 rest = {_mm_sub_ps(a0.re, _mm_mul_ps(half, sum.re)),
                         _mm_sub_ps(a0.im, _mm_mul_ps(half, sum.im))};
  const __m128 turn_re = _mm_mul_ps(half_sqrt3, diff.im);
  const __m128 turn_im = _mm_mul_ps(half_sqrt3, diff.re);
  out[1] = {_mm_add_ps(rest.re, turn_re), _mm_sub_ps(rest.im, turn_im)};
  out[2] = {_mm_sub_ps(rest.re, turn_re), _mm_add_ps(rest.im, turn_im)};
}

// The DCT-IV of four subbands' lines x, one per lane (see Dct4Tables).
void Dct4(const __m128 x[18], const Dct4Tables& dct, int lane, __m128 y[18]) {
  Complex4 v[9];
  for (int k = 0; k < 9; ++k) v[k] = Multiply({x[2 * k], x[17 - 2 * k]}, dct.pre[k], lane);
  Complex4 inner[3][3];
  for (int k2 = 0; k2 < 3; ++k2) Dft3(v[k2], v[k2 + 3], v[k2 + 6], inner[k2]);
  inner[1][1] = Multiply(inner[1][1], dct.twiddle[0], lane);
  inner[1][2] = Multiply(inner[1][2], dct.twiddle[1], lane);
  inner[2][1] = Multiply(inner[2][1], dct.twiddle[1], lane);
  inner[2][2] = Multiply(inner[2][2], dct.twiddle[2], lane);
  for (int m1 = 0; m1 < 3; ++m1) {
    Complex4 outer[3];
    Dft3(inner[0][m1], inner[1][m1], inner[2][m1], outer);
    for (int m2 = 0; m2 < 3; ++m2) {
      const int m = m1 + 3 * m2;
      const Complex4 u = Multiply(outer[m2], dct.post[m], lane);
      y[2 * m] = u.re;
      y[17 - 2 * m] = Negate(u.im);
    }
  }
}

void LongBlocks(const float in[144], const Dct4Tables& dct, const float window[36], float* overlap,
                float* rows, int stride) {
  const __m128 odd_subbands = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  for (int half = 0; half < 8; half += 4) {
    __m128 x[18];
    TransposeLinesSse2(in + 18 * half, x);
    __m128 y[18];
    Dct4(x, dct, half, y);
    for (int t = 0; t < 18; ++t) {
      const __m128 first = y[t < 9 ? 9 + t : 26 - t];
      const __m128 second = y[t < 9 ? 8 - t : t - 9];
      float* kept = overlap + t * stride + half;
      __m128 out = _mm_add_ps(_mm_mul_ps(first, _mm_set1_ps(window[t])), _mm_loadu_ps(kept));
      if (t & 1) out = _mm_xor_ps(out, odd_subbands);
      _mm_storeu_ps(rows + t * stride + half, out);
      _mm_storeu_ps(kept, _mm_mul_ps(second, _mm_set1_ps(window[18 + t])));
    }
  }
}

void Scale(float* lines, int count, float gain) {
  const __m128 gains = _mm_set1_ps(gain);
  int i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(lines + i, _mm_mul_ps(_mm_loadu_ps(lines + i), gains));
  for (; i < count; ++i) lines[i] *= gain;
}

void MidSide(float* left, float* right, int count) {
  constexpr float kInverseSqrt2 = 0.70710678118654752f;
  const __m128 scale = _mm_set1_ps(kInverseSqrt2);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 mid = _mm_loadu_ps(left + i);
    const __m128 side = _mm_loadu_ps(right + i);
    _mm_storeu_ps(left + i, _mm_mul_ps(_mm_add_ps(mid, side), scale));
    _mm_storeu_ps(right + i, _mm_mul_ps(_mm_sub_ps(mid, side), scale));
  }
  for (; i < count; ++i) {
    const float mid = left[i];
    const float side = right[i];
    left[i] = (mid + side) * kInverseSqrt2;
    right[i] = (mid - side) * kInverseSqrt2;
  }
}

void Intensity(float* left, float* right, int count, float k_left, float k_right) {
  const __m128 kl = _mm_set1_ps(k_left);
  const __m128 kr = _mm_set1_ps(k_right);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 value = _mm_loadu_ps(left + i);
    _mm_storeu_ps(left + i, _mm_mul_ps(value, kl));
    _mm_storeu_ps(right + i, _mm_mul_ps(value, kr));
  }
  for (; i < count; ++i) {
    const float value = left[i];
    left[i] = value * k_left;
    right[i] = value * k_right;
  }
}

}  // namespace

const KernelSet kSse2Kernels = {.name = "SSE2",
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
