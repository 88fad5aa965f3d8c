// The SSE2 kernels: four lanes, present on every x86-64 processor.

#include <emmintrin.h>

#include <cstdint>

#include "mp3/kernels/lanes_dct.h"
#include "mp3/kernels/lanes_hybrid.h"
#include "mp3/kernels/lanes_scaling.h"
#include "mp3/kernels/lanes_window.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {
namespace {

// Computes the filterbank, scaling and output steps on four floats at a time and gathers the
// functions into one table of pointers. The plain matrixing multiplies folded inputs by table
// rows, while the four-step form and most other entries are shared templates that reach SSE2
// through one struct of primitive operations. The functions keep no state and work only on the
// buffers they are given. The transpose of subband lines has external linkage because the AVX2
// kernels call it too.
__m128 Reverse(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

__m128 Negate(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }

// Odd m from the 16 differences of lines k and 31 - k; m = 4r and 4r + 2 from the sums and
// differences of their sums k and 15 - k (see MatrixTables).
void MatrixStep(const MatrixTables& tables, const float s[32], float v[64]) {
  __m128 sums[4];
  __m128 odd[4] = {};
  // Lane l of odd[b] gathers output q = 4b + l, which becomes c[2q + 1]. Rows must be added in
  // rising k, as the portable kernel does, or the rounding of the sums differs. The aligned load
  // needs table rows on 16-byte boundaries.
  const auto add_line = [&](int k, __m128 diff) {
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b)
      odd[b] = _mm_add_ps(odd[b], _mm_mul_ps(_mm_load_ps(tables.odd[k] + 4 * b), diff));
  };
  for (int k = 0; k < 16; k += 4) {
    const __m128 low = _mm_loadu_ps(s + k);
    // For k = 4 this loads s[24..27] and reverses it to s[27], s[26], s[25], s[24], the partners
    // 31 - k of s[4..7].
    const __m128 high = Reverse(_mm_loadu_ps(s + 28 - k));
    sums[k / 4] = _mm_add_ps(low, high);
    const __m128 diffs = _mm_sub_ps(low, high);
    // The masks 0x00, 0x55, 0xaa and 0xff copy lane 0, 1, 2 or 3 to all four lanes, so one
    // difference scales a whole table row.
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
    // For k = 0 this is sums 15, 14, 13, 12, the partners of sums 0 to 3.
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
    // With h = 0, p holds c[0], c[2], c[4], c[6] and odd[0] holds c[1], c[3], c[5], c[7], so the
    // two unpacks give c[0..3] and c[4..7] in order. q and odd[1] give c[8..15] likewise.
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
    // The first shuffle can take only two lanes from each operand, hence the two stages. For i = 1
    // the result is c[28], c[27], c[26], c[25], negated into V[20..23].
    _mm_storeu_ps(v + 16 + 4 * i, Negate(_mm_shuffle_ps(ends, c[7 - i], _MM_SHUFFLE(1, 2, 2, 0))));
  }
}

// Scales to 16 bits, rounds half to even and saturates; the results are 32-bit integers.
__m128i ToPcm4(__m128 samples) {
  const __m128 scaled = _mm_mul_ps(samples, _mm_set1_ps(32768.0f));
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  // The clamp must come before the conversion, which turns anything beyond 32 bits into the most
  // negative integer. A sample of 1.0 scales to 32768 and is held at 32767. The operand order
  // matters: min returns its second operand for a NaN, so a NaN also ends at 32767.
  return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(scaled, top), bottom));
}

// One step after the other.
void Matrix(const MatrixTables& tables, const float s[2][32], float* first, float* second) {
  MatrixStep(tables, s[0], first);
  MatrixStep(tables, s[1], second);
}

// SSE2 has no fused multiply-add: every product is rounded before it is added.
struct Sse2Lanes {
  using Vector = __m128;
  static constexpr int kCount = 4;
  static Vector Load(const float* p) { return _mm_loadu_ps(p); }
  // Faults unless p is on a 16-byte boundary; Load takes any address.
  static Vector LoadAligned(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, Vector a) { _mm_storeu_ps(p, a); }
  static Vector Broadcast(float a) { return _mm_set1_ps(a); }
  static Vector Zero() { return _mm_setzero_ps(); }
  static Vector Add(Vector a, Vector b) { return _mm_add_ps(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
  static Vector Mul(Vector a, Vector b) { return _mm_mul_ps(a, b); }
  static Vector Negate(Vector a) { return mp3::Negate(a); }
  static Vector MulAdd(Vector a, Vector b, Vector c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static Vector NegMulAdd(Vector a, Vector b, Vector c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
  static Vector MulSubMul(Vector a, Vector b, Vector c, Vector d) {
    return _mm_sub_ps(_mm_mul_ps(a, b), _mm_mul_ps(c, d));
  }
  static Vector MulAddMul(Vector a, Vector b, Vector c, Vector d) {
    return _mm_add_ps(_mm_mul_ps(a, b), _mm_mul_ps(c, d));
  }
  static void Transpose(Vector r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static Vector Reverse(Vector a) { return mp3::Reverse(a); }
  static Vector NegateOddLanes(Vector a) {
    // Flips only the sign bits of lanes 1 and 3, since the arguments run from lane 3 down to lane
    // 0.
    return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0)));
  }
  static void TransposeLines(const float* in, Vector x[18]) { TransposeLinesSse2(in, x); }
  static void StorePcm(std::int16_t* out, Vector a, Vector b) {
    // a fills out[0..3] and b out[4..7]; the values are already within 16 bits, so the saturating
    // pack changes nothing.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(ToPcm4(a), ToPcm4(b)));
  }
};

// One step in each of four lanes.
void MatrixFour(const MatrixTables&, const float (*s)[32], float* const* out) {
  // The tables go unused here; the parameter keeps the signature that the table entry shares with
  // the portable version.
  LanesMatrix<Sse2Lanes>(s, out);
}

void Interleave(const std::int16_t left[kGranuleLines], const std::int16_t right[kGranuleLines],
                std::int16_t frames[1152]) {
  // 576 is a multiple of 8, so no samples are left over.
  for (int i = 0; i < kGranuleLines; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
}

bool IsSilent(const float lines[18]) {
  const __m128 zero = _mm_setzero_ps();
  // The comparison is also true for a NaN, which therefore counts as sound, while -0.0 counts as
  // zero.
  __m128 nonzero = _mm_cmpneq_ps(_mm_loadu_ps(lines), zero);
  for (int i = 4; i < 16; i += 4)
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(lines + i), zero));
  // The last two lines are tested singly because a fifth vector would read past lines[17].
  return _mm_movemask_ps(nonzero) == 0 && lines[16] == 0.0f && lines[17] == 0.0f;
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
  // movehl puts the upper half of its second operand first, so ab comes second to give a17, b17,
  // c17, d17.
  x[17] = _mm_movehl_ps(cd, ab);
}

// Avx2Kernels copies this set and replaces some entries, so a change to interleave, is_silent,
// alias, short_imdct, to_time_order, scale, mid_side or intensity reaches the AVX2 set as well.
// matrix_lanes must equal the number of steps that matrix_in_lanes handles per call.
const KernelSet kSse2Kernels = {.name = "SSE2",
                                .decode_spectra = DecodeSpectraPortable,
                                .matrix = Matrix,
                                .matrix_in_lanes = MatrixFour,
                                .matrix_lanes = 4,
                                .window = LanesWindow<Sse2Lanes>,
                                .interleave = Interleave,
                                .is_silent = IsSilent,
                                .alias = LanesAlias<Sse2Lanes>,
                                .long_imdct = LanesLongImdct<Sse2Lanes>,
                                .short_imdct = LanesShortImdct<Sse2Lanes>,
                                .to_time_order = LanesToTimeOrder<Sse2Lanes>,
                                .long_blocks = LanesLongBlocks<Sse2Lanes>,
                                .scale = LanesScale<Sse2Lanes>,
                                .mid_side = LanesMidSide<Sse2Lanes>,
                                .intensity = LanesIntensity<Sse2Lanes>};

}  // namespace mp3
