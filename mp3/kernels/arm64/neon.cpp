// The NEON kernels of AArch64: four lanes and fused multiply-adds.

#include <arm_neon.h>

#include <cstdint>

#include "mp3/kernels/kernels.h"
#include "mp3/kernels/lanes_dct.h"
#include "mp3/kernels/lanes_hybrid.h"
#include "mp3/kernels/lanes_scaling.h"
#include "mp3/kernels/lanes_window.h"

namespace mp3 {

// Supplies the decoder's kernels for four-lane NEON as one table of function pointers. The Lanes
// templates carry the shared algorithms and take NeonLanes as their vector type, so its small
// operations decide loads, rounding and PCM conversion. The matrixing of a single step, the
// interleaving and the silence test are written out with intrinsics instead. Everything but the
// table has internal linkage, so callers reach these functions through it. The table is const, and
// without this extern declaration it would have internal linkage too.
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
  // Each load runs upwards and is reversed because V descends through c here: n = 0 takes
  // c[29..32] and writes -c[32], -c[31], -c[30], -c[29] to V[16..19]; n = 28 ends with -c[1] in
  // V[47]. The first load is why c needs 33 entries.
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
  // Lane j of odd[b] gathers C(2(4b + j) + 1); odd[1], for example, ends up with m = 9, 11, 13 and
  // 15.
  float32x4_t odd[4];
  for (float32x4_t& o : odd) o = vdupq_n_f32(0.0f);
  // Each difference scales a whole table row, which is added to all 16 outputs at once, so no sum
  // across lanes is needed.
  for (int k = 0; k < 16; ++k) {
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b)
      odd[b] = vfmaq_n_f32(odd[b], vld1q_f32(tables.odd[k] + 4 * b), diffs[k]);
  }
  float32x4_t even_even[2] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
  float32x4_t even_odd[2] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
  // The sums fold once more about their middle, leaving eight inputs for eight outputs in each
  // half. That makes 16 * 16 + 2 * 8 * 8 = 384 multiply-adds instead of 32 * 32 = 1024.
  for (int k = 0; k < 8; ++k) {
    const float sum = sums[k] + sums[15 - k];
    const float diff = sums[k] - sums[15 - k];
    for (int b = 0; b < 2; ++b) {
      even_even[b] = vfmaq_n_f32(even_even[b], vld1q_f32(tables.even_even[k] + 4 * b), sum);
      even_odd[b] = vfmaq_n_f32(even_odd[b], vld1q_f32(tables.even_odd[k] + 4 * b), diff);
    }
  }
  alignas(16) float c[36];
  // Two rounds of zipping restore the order of m. For h = 0, p is C(0), C(2), C(4), C(6), and
  // zipping its low half with odd[0] stores C(0), C(1), C(2), C(3).
  for (int h = 0; h < 2; ++h) {
    const float32x4_t p = vzip1q_f32(even_even[h], even_odd[h]);  // r, r, r + 1, r + 1
    const float32x4_t q = vzip2q_f32(even_even[h], even_odd[h]);
    vst1q_f32(c + 16 * h, vzip1q_f32(p, odd[2 * h]));
    vst1q_f32(c + 16 * h + 4, vzip2q_f32(p, odd[2 * h]));
    vst1q_f32(c + 16 * h + 8, vzip1q_f32(q, odd[2 * h + 1]));
    vst1q_f32(c + 16 * h + 12, vzip2q_f32(q, odd[2 * h + 1]));
  }
  // The loop above fills only c[0..31], and FillV reads c[32] as well; c[33..35] are never read.
  c[32] = 0.0f;
  FillV(c, v);
}

// Scales to 16 bits, clips, and rounds half to even.
int16x4_t ToPcm4(float32x4_t samples) {
  // Full scale 1.0 becomes 32768, one more than 16 bits hold, and is clipped to 32767; ties go to
  // the even neighbour, so 0.5 gives 0 and 1.5 gives 2.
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

// Treats each vector as two 64-bit halves and joins the low ones: a0 a1 b0 b1.
float32x4_t TakeEvenHalves(float32x4_t a, float32x4_t b) {
  return vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}

// Joins the high halves: a2 a3 b2 b3.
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

// NEON's multiply-adds are fused; of two products added, the second is fused and the first
// rounded.
struct NeonLanes {
  using Vector = float32x4_t;
  static constexpr int kCount = 4;
  static Vector Load(const float* p) { return vld1q_f32(p); }
  static Vector LoadAligned(const float* p) { return vld1q_f32(p); }
  static void Store(float* p, Vector a) { vst1q_f32(p, a); }
  static Vector Broadcast(float a) { return vdupq_n_f32(a); }
  static Vector Zero() { return vdupq_n_f32(0.0f); }
  static Vector Add(Vector a, Vector b) { return vaddq_f32(a, b); }
  static Vector Sub(Vector a, Vector b) { return vsubq_f32(a, b); }
  static Vector Mul(Vector a, Vector b) { return vmulq_f32(a, b); }
  static Vector Negate(Vector a) { return vnegq_f32(a); }
  // The intrinsic takes the addend first: this is a * b + c, and NegMulAdd is c - a * b.
  static Vector MulAdd(Vector a, Vector b, Vector c) { return vfmaq_f32(c, a, b); }
  static Vector NegMulAdd(Vector a, Vector b, Vector c) { return vfmsq_f32(c, a, b); }
  static Vector MulSubMul(Vector a, Vector b, Vector c, Vector d) {
    return vfmsq_f32(vmulq_f32(a, b), c, d);
  }
  static Vector MulAddMul(Vector a, Vector b, Vector c, Vector d) {
    return vfmaq_f32(vmulq_f32(a, b), c, d);
  }
  static void Transpose(Vector r[4]) { Transpose4(r); }
  // The qualifier is needed because the plain name would find this member itself.
  static Vector Reverse(Vector a) { return mp3::Reverse(a); }
  static Vector NegateOddLanes(Vector a) {
    // Flipping the sign bit of lanes 1 and 3 turns 1 2 3 4 into 1 -2 3 -4.
    const uint32x4_t odd_lanes = {0, 0x80000000u, 0, 0x80000000u};
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), odd_lanes));
  }
  static void TransposeLines(const float* in, Vector x[18]) { mp3::TransposeLines(in, x); }
  static void StorePcm(std::int16_t* out, Vector a, Vector b) {
    vst1q_s16(out, vcombine_s16(ToPcm4(a), ToPcm4(b)));
  }
};

// One step in each of four lanes.
void MatrixFour(const MatrixTables&, const float (*s)[32], float* const* out) {
  LanesMatrix<NeonLanes>(s, out);
}

void Interleave(const std::int16_t left[kGranuleLines], const std::int16_t right[kGranuleLines],
                std::int16_t frames[1152]) {
  // Each pass turns eight samples per channel into 16 outputs, left first; 576 is a multiple of 8,
  // so no tail remains.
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
  // A lane of all_zero stays nonzero only if its four lines all equal zero, so the minimum is
  // nonzero only when all 16 do. Negative zero counts as silent, NaN does not. The last two lines
  // are tested singly to stay within the 18.
  return vminvq_u32(all_zero) != 0 && lines[16] == 0.0f && lines[17] == 0.0f;
}

}  // namespace

const KernelSet kNeonKernels = {.name = "NEON",
                                .decode_spectra = DecodeSpectraPortable,
                                .matrix = Matrix,
                                .matrix_in_lanes = MatrixFour,
                                .matrix_lanes = 4,
                                .window = LanesWindow<NeonLanes>,
                                .interleave = Interleave,
                                .is_silent = IsSilent,
                                .alias = LanesAlias<NeonLanes>,
                                .long_imdct = LanesLongImdct<NeonLanes>,
                                .short_imdct = LanesShortImdct<NeonLanes>,
                                .to_time_order = LanesToTimeOrder<NeonLanes>,
                                .long_blocks = LanesLongBlocks<NeonLanes>,
                                .scale = LanesScale<NeonLanes>,
                                .mid_side = LanesMidSide<NeonLanes>,
                                .intensity = LanesIntensity<NeonLanes>};

}  // namespace mp3
