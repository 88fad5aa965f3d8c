// The NEON kernels of AArch64: four lanes and fused multiply-adds.

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mp3/huffman.h"
#include "mp3/kernels/kernels.h"
#include "mp3/kernels/lanes_dct.h"

namespace mp3 {

extern const KernelSet kNeonKernels;

namespace {

float32x4_t Reverse(float32x4_t x) {
  const float32x4_t pairs = vrev64q_f32(x);  // 1 0 3 2
  return vextq_f32(pairs, pairs, 2);         // 3 2 1 0
}

// V[i] = C(16 + i) for the 64 new values, where C(m) has C(64 - m) = -C(m), C(32) = 0 and
// C(m + 64) = -C(m): V[0..15] = c[16..31], V[16 + n] = -c[32 - n], V[48..63] = -c[0..15].
void FillV(const float c[33], float v[64]) {
  for (int n = 0; n < 16; n += 4) {
    vst1q_f32(v + n, vld1q_f32(c + 16 + n));
    vst1q_f32(v + 48 + n, vnegq_f32(vld1q_f32(c + n)));
  }
  for (int n = 0; n < 32; n += 4) vst1q_f32(v + 16 + n, vnegq_f32(Reverse(vld1q_f32(c + 29 - n))));
}

// Odd m from the 16 differences of lines k and 31 - k; m = 4r and 4r + 2 from the sums and
// differences of their sums k and 15 - k (see MatrixTables).
void MatrixStep(const MatrixTables& tables, const float s[32], float v[64]) {
  alignas(16) float sums[16];
  alignas(16) float diffs[16];
  for (int k = 0; k < 16; k += 4) {
    const float32x4_t low = vld1q_f32(s + k);
    const float32x4_t high = Reverse(vld1q_f32(s + 28 - k));
    vst1q_f32(sums + k, vaddq_f32(low, high));
    vst1q_f32(diffs + k, vsubq_f32(low, high));
  }
  float32x4_t odd[4];
  for (float32x4_t& o : odd) o = vdupq_n_f32(0.0f);
  for (int k = 0; k < 16; ++k) {
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b)
      odd[b] = vfmaq_n_f32(odd[b], vld1q_f32(tables.odd[k] + 4 * b), diffs[k]);
  }
  float32x4_t even_even[2] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
  float32x4_t even_odd[2] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
  for (int k = 0; k < 8; ++k) {
    const float sum = sums[k] + sums[15 - k];
    const float diff = sums[k] - sums[15 - k];
    for (int b = 0; b < 2; ++b) {
      even_even[b] = vfmaq_n_f32(even_even[b], vld1q_f32(tables.even_even[k] + 4 * b), sum);
      even_odd[b] = vfmaq_n_f32(even_odd[b], vld1q_f32(tables.even_odd[k] + 4 * b), diff);
    }
  }
  alignas(16) float c[36];
  for (int h = 0; h < 2; ++h) {
    const float32x4_t p = vzip1q_f32(even_even[h], even_odd[h]);  // r, r, r + 1, r + 1
    const float32x4_t q = vzip2q_f32(even_even[h], even_odd[h]);
    vst1q_f32(c + 16 * h, vzip1q_f32(p, odd[2 * h]));
    vst1q_f32(c + 16 * h + 4, vzip2q_f32(p, odd[2 * h]));
    vst1q_f32(c + 16 * h + 8, vzip1q_f32(q, odd[2 * h + 1]));
    vst1q_f32(c + 16 * h + 12, vzip2q_f32(q, odd[2 * h + 1]));
  }
  c[32] = 0.0f;
  FillV(c, v);
}

// Scales to 16 bits, clips, and rounds half to even.
int16x4_t ToPcm4(float32x4_t samples) {
  const float32x4_t scaled = vmulq_n_f32(samples, 32768.0f);
  const float32x4_t clipped =
      vmaxq_f32(vminq_f32(scaled, vdupq_n_f32(32767.0f)), vdupq_n_f32(-32768.0f));
  return vqmovn_s32(vcvtnq_s32_f32(clipped));
}

// One step after the other.
void Matrix(const MatrixTables& tables, const float s[2][32], float* first, float* second) {
  MatrixStep(tables, s[0], first);
  MatrixStep(tables, s[1], second);
}

// Rows a, b, c, d become columns.
void Transpose4(float32x4_t& a, float32x4_t& b, float32x4_t& c, float32x4_t& d) {
  const float32x4x2_t ab = vtrnq_f32(a, b);  // a0 b0 a2 b2, a1 b1 a3 b3
  const float32x4x2_t cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}

struct NeonLanes {
  using Vector = float32x4_t;
  static Vector Add(Vector a, Vector b) { return vaddq_f32(a, b); }
  static Vector Sub(Vector a, Vector b) { return vsubq_f32(a, b); }
  static Vector MulByConstant(Vector a, float c) { return vmulq_n_f32(a, c); }
  static Vector Negate(Vector a) { return vnegq_f32(a); }
  static Vector Zero() { return vdupq_n_f32(0.0f); }
  static Vector Load(const float* p) { return vld1q_f32(p); }
  static void Store(float* p, Vector a) { vst1q_f32(p, a); }
  static void Transpose(Vector r[4]) { Transpose4(r[0], r[1], r[2], r[3]); }
  static constexpr int kCount = 4;
};

// One step in each of four lanes.
void MatrixFour(const MatrixTables&, const float (*s)[32], float* const* out) {
  LanesMatrix<NeonLanes>(s, out);
}

// One step's window from V at `start`: eight sums of four lanes.
void WindowStep(const float d[512], const float v[2048], int start, std::int16_t out[32]) {
  float32x4_t acc[8];
  for (float32x4_t& a : acc) a = vdupq_n_f32(0.0f);
  for (int i = 0; i < 8; ++i) {
    const float* va = v + ((start + 128 * i) & 2047);
    const float* vb = v + ((start + 128 * i + 96) & 2047);
    const float* da = d + 64 * i;
    const float* db = da + 32;
#pragma GCC unroll 8  // keeps the sums in registers
    for (int b = 0; b < 8; ++b) {
      acc[b] = vfmaq_f32(acc[b], vld1q_f32(da + 4 * b), vld1q_f32(va + 4 * b));
      acc[b] = vfmaq_f32(acc[b], vld1q_f32(db + 4 * b), vld1q_f32(vb + 4 * b));
    }
  }
  for (int b = 0; b < 8; b += 2) {
    vst1q_s16(out + 4 * b, vcombine_s16(ToPcm4(acc[b]), ToPcm4(acc[b + 1])));
  }
}

// One step after the other, as the SSE2 set.
void Window(const float d[512], const float v[2048], int offset, std::int16_t out[64]) {
  WindowStep(d, v, offset + 64, out);
  WindowStep(d, v, offset, out + 32);
}

void Interleave(const std::int16_t left[kGranuleLines], const std::int16_t right[kGranuleLines],
                std::int16_t frames[1152]) {
  for (int i = 0; i < kGranuleLines; i += 8) {
    const int16x8x2_t pair = {{vld1q_s16(left + i), vld1q_s16(right + i)}};
    vst2q_s16(frames + 2 * i, pair);
  }
}

bool IsSilent(const float lines[18]) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  uint32x4_t all_zero = vceqq_f32(vld1q_f32(lines), zero);
  for (int i = 4; i < 16; i += 4)
    all_zero = vandq_u32(all_zero, vceqq_f32(vld1q_f32(lines + i), zero));
  return vminvq_u32(all_zero) != 0 && lines[16] == 0.0f && lines[17] == 0.0f;
}

// Four butterflies at a time, the lines below the boundary read and written in reverse order.
void Alias(float xr[kGranuleLines], int boundaries, const float cs_table[8],
           const float ca_table[8]) {
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* boundary = xr + 18 * sb;
    for (int i = 0; i < 8; i += 4) {
      const float32x4_t cs = vld1q_f32(cs_table + i);
      const float32x4_t ca = vld1q_f32(ca_table + i);
      const float32x4_t bu = Reverse(vld1q_f32(boundary - 4 - i));
      const float32x4_t bd = vld1q_f32(boundary + i);
      vst1q_f32(boundary - 4 - i, Reverse(vfmsq_f32(vmulq_f32(bu, cs), bd, ca)));
      vst1q_f32(boundary + i, vfmaq_f32(vmulq_f32(bd, cs), bu, ca));
    }
  }
}

void LongImdct(const float in[18], const float matrix[18][36], float z[36]) {
  float32x4_t sum[9];
  for (float32x4_t& s : sum) s = vdupq_n_f32(0.0f);
  for (int k = 0; k < 18; ++k) {
#pragma GCC unroll 9  // keeps the sums in registers
    for (int b = 0; b < 9; ++b) sum[b] = vfmaq_n_f32(sum[b], vld1q_f32(matrix[k] + 4 * b), in[k]);
  }
  for (int b = 0; b < 9; ++b) vst1q_f32(z + 4 * b, sum[b]);
}

// Three windowed 12-point transforms of lines 3k + window, overlapping by six outputs.
void ShortImdct(const float in[18], const float windowed_cos12[6][12], float z[36]) {
  alignas(16) float y[3][12];
  for (int window = 0; window < 3; ++window) {
    float32x4_t sum[3] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
    for (int k = 0; k < 6; ++k) {
      for (int b = 0; b < 3; ++b) {
        sum[b] = vfmaq_n_f32(sum[b], vld1q_f32(windowed_cos12[k] + 4 * b), in[3 * k + window]);
      }
    }
    for (int b = 0; b < 3; ++b) vst1q_f32(y[window] + 4 * b, sum[b]);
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

float32x4_t TakeEvenHalves(float32x4_t a, float32x4_t b) {
  return vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}

float32x4_t TakeOddHalves(float32x4_t a, float32x4_t b) {
  return vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}

// A 4x4 transpose of r[0..3].
void Transpose4(float32x4_t r[4]) {
  const float32x4_t t0 = vtrn1q_f32(r[0], r[1]);  // r0[0] r1[0] r0[2] r1[2]
  const float32x4_t t1 = vtrn2q_f32(r[0], r[1]);  // r0[1] r1[1] r0[3] r1[3]
  const float32x4_t t2 = vtrn1q_f32(r[2], r[3]);
  const float32x4_t t3 = vtrn2q_f32(r[2], r[3]);
  r[0] = TakeEvenHalves(t0, t2);
  r[1] = TakeEvenHalves(t1, t3);
  r[2] = TakeOddHalves(t0, t2);
  r[3] = TakeOddHalves(t1, t3);
}

float32x4_t NegateOddSubbands(float32x4_t x) {
  const uint32x4_t odd_subbands = {0, 0x80000000u, 0, 0x80000000u};
  return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(x), odd_subbands));
}

// 4x4 transposes of the four transforms' halves, then overlap-add and frequency inversion by
// time; the last, half-used transposes read two columns past each half.
void ToTimeOrder(const float z[4][36], float* overlap, float* rows, int stride) {
  alignas(16) float padded[4][40] = {};
  for (int n = 0; n < 4; ++n) {
    std::memcpy(padded[n], z[n], sizeof(float) * 18);
    std::memcpy(padded[n] + 20, z[n] + 18, sizeof(float) * 18);
  }
  for (int time = 0; time < 18; time += 4) {
    float32x4_t first[4];
    float32x4_t second[4];
    for (int n = 0; n < 4; ++n) {
      first[n] = vld1q_f32(padded[n] + time);
      second[n] = vld1q_f32(padded[n] + 20 + time);
    }
    Transpose4(first);
    Transpose4(second);
    for (int i = 0; i < 4 && time + i < 18; ++i) {
      float* kept = overlap + (time + i) * stride;
      float32x4_t out = vaddq_f32(first[i], vld1q_f32(kept));
      if (i & 1) out = NegateOddSubbands(out);
      vst1q_f32(rows + (time + i) * stride, out);
      vst1q_f32(kept, second[i]);
    }
  }
}

// Four subbands' lines as 18 vectors x[k] of line k, one subband per lane.
void TransposeLines(const float* in, float32x4_t x[18]) {
  for (int k = 0; k < 16; k += 4) {
    float32x4_t r[4] = {vld1q_f32(in + k), vld1q_f32(in + 18 + k), vld1q_f32(in + 36 + k),
                        vld1q_f32(in + 54 + k)};
    Transpose4(r);
    for (int i = 0; i < 4; ++i) x[k + i] = r[i];
  }
  const float32x4_t ab = vzip1q_f32(vcombine_f32(vld1_f32(in + 16), vdup_n_f32(0.0f)),
                                    vcombine_f32(vld1_f32(in + 34), vdup_n_f32(0.0f)));
  const float32x4_t cd = vzip1q_f32(vcombine_f32(vld1_f32(in + 52), vdup_n_f32(0.0f)),
                                    vcombine_f32(vld1_f32(in + 70), vdup_n_f32(0.0f)));
  x[16] = TakeEvenHalves(ab, cd);  // a16 b16 c16 d16
  x[17] = TakeOddHalves(ab, cd);   // a17 b17 c17 d17
}

struct Complex4 {
  float32x4_t re;
  float32x4_t im;
};

// a times the value of `table` (real and imaginary parts, eight lanes) from `lane` on.
Complex4 Multiply(Complex4 a, const float table[2][8], int lane) {
  const float32x4_t re = vld1q_f32(table[0] + lane);
  const float32x4_t im = vld1q_f32(table[1] + lane);
  return {vfmsq_f32(vmulq_f32(a.re, re), a.im, im), vfmaq_f32(vmulq_f32(a.re, im), a.im, re)};
}

// The 3-point DFT (sign -) of a0, a1, a2, as the portable version.
void Dft3(Complex4 a0, Complex4 a1, Complex4 a2, Complex4 out[3]) {
  constexpr float kHalfSqrt3 = 0.866025403784438647f;
  const Complex4 sum = {vaddq_f32(a1.re, a2.re), vaddq_f32(a1.im, a2.im)};
  const Complex4 diff = {vsubq_f32(a1.re, a2.re), vsubq_f32(a1.im, a2.im)};
  out[0] = {vaddq_f32(a0.re, sum.re), vaddq_f32(a0.im, sum.im)};
  const Complex4 rest = {vfmsq_n_f32(a0.re, sum.re, 0.5f), vfmsq_n_f32(a0.im, sum.im, 0.5f)};
  out[1] = {vfmaq_n_f32(rest.re, diff.im, kHalfSqrt3), vfmsq_n_f32(rest.im, diff.re, kHalfSqrt3)};
  out[2] = {vfmsq_n_f32(rest.re, diff.im, kHalfSqrt3), vfmaq_n_f32(rest.im, diff.re, kHalfSqrt3)};
}

// The DCT-IV of four subbands' lines x, one per lane (see Dct4Tables).
void Dct4(const float32x4_t x[18], const Dct4Tables& dct, int lane, float32x4_t y[18]) {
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
      y[17 - 2 * m] = vnegq_f32(u.im);
    }
  }
}

void LongBlocks(const float in[144], const Dct4Tables& dct, const float window[36], float* overlap,
                float* rows, int stride) {
  for (int half = 0; half < 8; half += 4) {
    float32x4_t x[18];
    TransposeLines(in + 18 * half, x);
    float32x4_t y[18];
    Dct4(x, dct, half, y);
    for (int t = 0; t < 18; ++t) {
      const float32x4_t first = y[t < 9 ? 9 + t : 26 - t];
      const float32x4_t second = y[t < 9 ? 8 - t : t - 9];
      float* kept = overlap + t * stride + half;
      float32x4_t out = vfmaq_n_f32(vld1q_f32(kept), first, window[t]);
      if (t & 1) out = NegateOddSubbands(out);
      vst1q_f32(rows + t * stride + half, out);
      vst1q_f32(kept, vmulq_n_f32(second, window[18 + t]));
    }
  }
}

void Scale(float* lines, int count, float gain) {
  int i = 0;
  for (; i + 4 <= count; i += 4) vst1q_f32(lines + i, vmulq_n_f32(vld1q_f32(lines + i), gain));
  for (; i < count; ++i) lines[i] *= gain;
}

void MidSide(float* left, float* right, int count) {
  constexpr float kInverseSqrt2 = 0.70710678118654752f;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t mid = vld1q_f32(left + i);
    const float32x4_t side = vld1q_f32(right + i);
    vst1q_f32(left + i, vmulq_n_f32(vaddq_f32(mid, side), kInverseSqrt2));
    vst1q_f32(right + i, vmulq_n_f32(vsubq_f32(mid, side), kInverseSqrt2));
  }
  for (; i < count; ++i) {
    const float mid = left[i];
    const float side = right[i];
    left[i] = (mid + side) * kInverseSqrt2;
    right[i] = (mid - side) * kInverseSqrt2;
  }
}

void Intensity(float* left, float* right, int count, float k_left, float k_right) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t value = vld1q_f32(left + i);
    vst1q_f32(left + i, vmulq_n_f32(value, k_left));
    vst1q_f32(right + i, vmulq_n_f32(value, k_right));
  }
  for (; i < count; ++i) {
    const float value = left[i];
    left[i] = value * k_left;
    right[i] = value * k_right;
  }
}

}  // namespace

const KernelSet kNeonKernels = {.name = "NEON",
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
