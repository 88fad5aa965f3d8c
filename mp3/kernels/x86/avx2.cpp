// AVX2 and FMA versions of the filterbank kernels: eight lanes and fused multiply-adds. Only
// these functions carry the target attribute, so nothing else of this file can run AVX code;
// the other kernels of the set are SSE2's.

#include <immintrin.h>

#include <algorithm>

#include "mp3/kernels/lanes_scalar.h"
#include "mp3/kernels/x86/x86.h"
#include "mp3/tables/math_tables.h"

// The templates, included here alone, take this file's target: their functions are reached
// only from this file's kernels, instantiated with Avx2Lanes. (Everything else they include is
// included above, so that nothing else gets the target.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#include "mp3/kernels/lanes_dct.h"
#include "mp3/kernels/lanes_hybrid.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace mp3 {
namespace {

__attribute__((target("avx2,fma"))) __m256 Negate(__m256 x) {
  return _mm256_xor_ps(x, _mm256_set1_ps(-0.0f));
}

// Scales to 16 bits, rounds half to even and saturates, eight at a time, as the SSE2 version.
__attribute__((target("avx2,fma"))) __m256i ToPcm8(__m256 samples) {
  const __m256 scaled = _mm256_mul_ps(samples, _mm256_set1_ps(32768.0f));
  const __m256 top = _mm256_set1_ps(32767.0f);
  const __m256 bottom = _mm256_set1_ps(-32768.0f);
  return _mm256_cvtps_epi32(_mm256_max_ps(_mm256_min_ps(scaled, top), bottom));
}

// 16 sums as PCM at `out`.
__attribute__((target("avx2,fma"))) void StorePcm16(__m256 low_sums, __m256 high_sums,
                                                    std::int16_t* out) {
  // The 256-bit pack works within 128-bit halves: low 0-3, high 0-3, low 4-7, high 4-7.
  const __m256i packed = _mm256_packs_epi32(ToPcm8(low_sums), ToPcm8(high_sums));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}
// The matrixing's inputs: the 16 differences of lines k and 31 - k, and the sums and
// differences of their sums k and 15 - k (see MatrixTables).
struct MatrixInputs {
  alignas(32) float diffs[16];
  alignas(32) float sum_sums[8];
  alignas(32) float sum_diffs[8];
};

__attribute__((target("avx2,fma"), always_inline)) inline void PrepareMatrix(const float s[32],
                                                                             MatrixInputs& in) {
  const __m256i reverse = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 low_lines[2] = {_mm256_loadu_ps(s), _mm256_loadu_ps(s + 8)};
  const __m256 high_lines[2] = {_mm256_permutevar8x32_ps(_mm256_loadu_ps(s + 24), reverse),
                                _mm256_permutevar8x32_ps(_mm256_loadu_ps(s + 16), reverse)};
  const __m256 sums[2] = {_mm256_add_ps(low_lines[0], high_lines[0]),
                          _mm256_add_ps(low_lines[1], high_lines[1])};
  _mm256_store_ps(in.diffs, _mm256_sub_ps(low_lines[0], high_lines[0]));
  _mm256_store_ps(in.diffs + 8, _mm256_sub_ps(low_lines[1], high_lines[1]));
  const __m256 high_sums = _mm256_permutevar8x32_ps(sums[1], reverse);
  _mm256_store_ps(in.sum_sums, _mm256_add_ps(sums[0], high_sums));
  _mm256_store_ps(in.sum_diffs, _mm256_sub_ps(sums[0], high_sums));
}

// The 64 values of V from c[4r] (even_even), c[4r + 2] (even_odd) and c[2q + 1] (odd_lo, q < 8,
// and odd_hi).
__attribute__((target("avx2,fma"), always_inline)) inline void StoreV(__m256 even_even,
                                                                      __m256 even_odd,
                                                                      __m256 odd_lo, __m256 odd_hi,
                                                                      float v[64]) {
  // c[4j..4j + 3] = c(4j), odd[2j], c(4j + 2), odd[2j + 1]; the 256-bit unpacks work within
  // 128-bit halves.
  const __m256 p = _mm256_unpacklo_ps(even_even, even_odd);           // r 0-1, 4-5
  const __m256 q = _mm256_unpackhi_ps(even_even, even_odd);           // r 2-3, 6-7
  const __m256 odd_x = _mm256_permute2f128_ps(odd_lo, odd_hi, 0x20);  // odd 0-3, 8-11
  const __m256 odd_y = _mm256_permute2f128_ps(odd_lo, odd_hi, 0x31);  // odd 4-7, 12-15
  const __m256 a = _mm256_unpacklo_ps(p, odd_x);                      // m 0-3, 16-19
  const __m256 b = _mm256_unpackhi_ps(p, odd_x);                      // m 4-7, 20-23
  const __m256 e = _mm256_unpacklo_ps(q, odd_y);                      // m 8-11, 24-27
  const __m256 f = _mm256_unpackhi_ps(q, odd_y);                      // m 12-15, 28-31
  // c[m] for m = 0..31 as four vectors, and c[32] = 0. V[0..15] = c[16..31], V[48..63] =
  // -c[0..15] and V[16 + n] = -c[32 - n] (see the SSE2 version), formed in registers.
  const __m256 c[5] = {_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(e, f, 0x20),
                       _mm256_permute2f128_ps(a, b, 0x31), _mm256_permute2f128_ps(e, f, 0x31),
                       _mm256_setzero_ps()};
  _mm256_storeu_ps(v, c[2]);
  _mm256_storeu_ps(v + 8, c[3]);
  _mm256_storeu_ps(v + 48, Negate(c[0]));
  _mm256_storeu_ps(v + 56, Negate(c[1]));
  const __m256i reverse_after_first = _mm256_set_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  for (int i = 0; i < 4; ++i) {
    // c[32 - 8i], then c[31 - 8i] down to c[25 - 8i]
    const __m256 ends =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(c[3 - i], reverse_after_first), c[4 - i], 0x01);
    _mm256_storeu_ps(v + 16 + 8 * i, Negate(ends));
  }
}

// Both steps' products in the same loops, each row of the tables loaded once for the two.
__attribute__((target("avx2,fma"))) void Matrix(const MatrixTables& tables, const float s[2][32],
                                                float* first, float* second) {
  MatrixInputs in[2];
  PrepareMatrix(s[0], in[0]);
  PrepareMatrix(s[1], in[1]);
  __m256 even_even[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  __m256 even_odd[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  for (int k = 0; k < 8; ++k) {
    const __m256 ee = _mm256_load_ps(tables.even_even[k]);
    const __m256 eo = _mm256_load_ps(tables.even_odd[k]);
    for (int step = 0; step < 2; ++step) {
      even_even[step] =
          _mm256_fmadd_ps(ee, _mm256_broadcast_ss(in[step].sum_sums + k), even_even[step]);
      even_odd[step] =
          _mm256_fmadd_ps(eo, _mm256_broadcast_ss(in[step].sum_diffs + k), even_odd[step]);
    }
  }
  __m256 odd_lo[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  __m256 odd_hi[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  for (int k = 0; k < 16; ++k) {
    const __m256 lo = _mm256_load_ps(tables.odd[k]);
    const __m256 hi = _mm256_load_ps(tables.odd[k] + 8);
    for (int step = 0; step < 2; ++step) {
      const __m256 diff = _mm256_broadcast_ss(in[step].diffs + k);
      odd_lo[step] = _mm256_fmadd_ps(lo, diff, odd_lo[step]);
      odd_hi[step] = _mm256_fmadd_ps(hi, diff, odd_hi[step]);
    }
  }
  StoreV(even_even[0], even_odd[0], odd_lo[0], odd_hi[0], first);
  StoreV(even_even[1], even_odd[1], odd_lo[1], odd_hi[1], second);
}

// Eight rows become eight columns.
__attribute__((target("avx2,fma"), always_inline)) inline void Transpose8(__m256 r[8]) {
  __m256 t[8];
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);      // a0 b0 a1 b1 | a4 b4 a5 b5
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);  // a2 b2 a3 b3 | a6 b6 a7 b7
  }
  __m256 q[8];
#pragma GCC unroll 2
  for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      q[i + 2 * h] = _mm256_shuffle_ps(t[i + h], t[i + 2 + h], _MM_SHUFFLE(1, 0, 1, 0));
      q[i + 2 * h + 1] = _mm256_shuffle_ps(t[i + h], t[i + 2 + h], _MM_SHUFFLE(3, 2, 3, 2));
    }
  }
  // q[0..3]: columns 0-3 of rows 0-3 in the low halves and 4-7 in the high; q[4..7] rows 4-7.
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2f128_ps(q[i], q[i + 4], 0x20);
    r[i + 4] = _mm256_permute2f128_ps(q[i], q[i + 4], 0x31);
  }
}

// Eight subbands' lines as 18 vectors of line k, one subband per lane: two sets of 4x4
// transposes, joined.
__attribute__((target("avx2,fma"))) void TransposeLines8(const float* in, __m256 x[18]) {
  __m128 low[18];
  __m128 high[18];
  TransposeLinesSse2(in, low);
  TransposeLinesSse2(in + 72, high);
  for (int k = 0; k < 18; ++k) x[k] = _mm256_set_m128(high[k], low[k]);
}

// AVX2 with FMA: the multiply-adds are fused; of two products added, the first is fused and
// the second rounded.
struct Avx2Lanes {
  using Vector = __m256;
  static constexpr int kCount = 8;
  __attribute__((target("avx2,fma"))) static Vector Load(const float* p) {
    return _mm256_loadu_ps(p);
  }
  __attribute__((target("avx2,fma"))) static Vector LoadAligned(const float* p) {
    return _mm256_load_ps(p);
  }
  __attribute__((target("avx2,fma"))) static void Store(float* p, Vector a) {
    _mm256_storeu_ps(p, a);
  }
  __attribute__((target("avx2,fma"))) static Vector Broadcast(float a) { return _mm256_set1_ps(a); }
  __attribute__((target("avx2,fma"))) static Vector Zero() { return _mm256_setzero_ps(); }
  __attribute__((target("avx2,fma"))) static Vector Add(Vector a, Vector b) {
    return _mm256_add_ps(a, b);
  }
  __attribute__((target("avx2,fma"))) static Vector Sub(Vector a, Vector b) {
    return _mm256_sub_ps(a, b);
  }
  __attribute__((target("avx2,fma"))) static Vector Mul(Vector a, Vector b) {
    return _mm256_mul_ps(a, b);
  }
  __attribute__((target("avx2,fma"))) static Vector Negate(Vector a) { return mp3::Negate(a); }
  __attribute__((target("avx2,fma"))) static Vector MulAdd(Vector a, Vector b, Vector c) {
    return _mm256_fmadd_ps(a, b, c);
  }
  __attribute__((target("avx2,fma"))) static Vector NegMulAdd(Vector a, Vector b, Vector c) {
    return _mm256_fnmadd_ps(a, b, c);
  }
  __attribute__((target("avx2,fma"))) static Vector MulSubMul(Vector a, Vector b, Vector c,
                                                              Vector d) {
    return _mm256_fmsub_ps(a, b, _mm256_mul_ps(c, d));
  }
  __attribute__((target("avx2,fma"))) static Vector MulAddMul(Vector a, Vector b, Vector c,
                                                              Vector d) {
    return _mm256_fmadd_ps(a, b, _mm256_mul_ps(c, d));
  }
  __attribute__((target("avx2,fma"))) static void Transpose(Vector r[8]) { Transpose8(r); }
  __attribute__((target("avx2,fma"))) static Vector NegateOddLanes(Vector a) {
    return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0,
                                                                 INT32_MIN, 0, INT32_MIN, 0)));
  }
  __attribute__((target("avx2,fma"))) static void TransposeLines(const float* in, Vector x[18]) {
    TransposeLines8(in, x);
  }
};

// Eight steps, one in each lane, as the SSE2 set's four.
__attribute__((target("avx2,fma"))) void MatrixEight(const MatrixTables&, const float (*s)[32],
                                                     float* const* out) {
  LanesMatrix<Avx2Lanes>(s, out);
}

__attribute__((target("avx2,fma"))) void Window(const float d[512], const float v[2048], int offset,
                                                std::int16_t out[64]) {
  __m256 acc[2][4];
  for (int step = 0; step < 2; ++step) {
    for (__m256& a : acc[step]) a = _mm256_setzero_ps();
  }
  for (int i = 0; i < 8; ++i) {
    const float* da = d + 64 * i;
    const float* db = da + 32;
    const float* va[2];
    const float* vb[2];
    for (int step = 0; step < 2; ++step) {
      const int start = offset + 64 * (1 - step) + 128 * i;
      va[step] = v + (start & 2047);
      vb[step] = v + ((start + 96) & 2047);
    }
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b) {
      const __m256 wa = _mm256_loadu_ps(da + 8 * b);
      const __m256 wb = _mm256_loadu_ps(db + 8 * b);
      for (int step = 0; step < 2; ++step) {
        acc[step][b] = _mm256_fmadd_ps(wa, _mm256_loadu_ps(va[step] + 8 * b), acc[step][b]);
        acc[step][b] = _mm256_fmadd_ps(wb, _mm256_loadu_ps(vb[step] + 8 * b), acc[step][b]);
      }
    }
  }
  for (int step = 0; step < 2; ++step) {
    StorePcm16(acc[step][0], acc[step][1], out + 32 * step);
    StorePcm16(acc[step][2], acc[step][3], out + 32 * step + 16);
  }
}

__attribute__((target("avx2,fma"))) void LongImdct(const float in[18], const float matrix[18][36],
                                                   float z[36]) {
  __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                   _mm256_setzero_ps()};
  __m128 last = _mm_setzero_ps();
  for (int k = 0; k < 18; ++k) {
    const __m256 line = _mm256_broadcast_ss(in + k);
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b)
      sum[b] = _mm256_fmadd_ps(_mm256_loadu_ps(matrix[k] + 8 * b), line, sum[b]);
    last = _mm_fmadd_ps(_mm_loadu_ps(matrix[k] + 32), _mm256_castps256_ps128(line), last);
  }
  for (int b = 0; b < 4; ++b) _mm256_storeu_ps(z + 8 * b, sum[b]);
  _mm_storeu_ps(z + 32, last);
}

}  // namespace

bool CpuHasAvx2FmaBmi2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi2");
}

KernelSet Avx2Kernels(const KernelSet& sse2) {
  KernelSet set = sse2;
  set.name = "AVX2";
  set.decode_spectra = DecodeSpectraBmi2;
  set.matrix = Matrix;
  set.matrix_in_lanes = MatrixEight;
  set.matrix_lanes = 8;
  set.window = Window;
  set.long_imdct = LongImdct;
  set.long_blocks = LanesLongBlocks<Avx2Lanes>;
  return set;
}

}  // namespace mp3
