#include "synthesis.h"

#include <emmintrin.h>

#include <cmath>

#include "filterbank_simd.h"
#include "tables.h"

namespace mp3 {
namespace {

struct SynthesisTables {
  // Cosines of the matrixing for even and odd m = 2q (+1), by input pair k and then q, so
  // that four consecutive q are one vector.
  alignas(16) float dct_even[16][16];  // cos(2q (2k + 1) pi / 64)
  alignas(16) float dct_odd[16][16];   // cos((2q + 1)(2k + 1) pi / 64)
  alignas(16) float window[512];
  // The kernels for this processor.
  decltype(&Matrix32Sse2) matrix;
  decltype(&Window32Sse2) window_sums;
};

const SynthesisTables& Tables() {
  static const SynthesisTables tables = [] {
    SynthesisTables t{};
    const bool avx2 = CpuHasAvx2Fma();
    t.matrix = avx2 ? Matrix32Avx2 : Matrix32Sse2;
    t.window_sums = avx2 ? Window32Avx2 : Window32Sse2;
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 16; ++k) {
      for (int q = 0; q < 16; ++q) {
        t.dct_even[k][q] = static_cast<float>(std::cos(2 * q * (2 * k + 1) * pi / 64));
        t.dct_odd[k][q] = static_cast<float>(std::cos((2 * q + 1) * (2 * k + 1) * pi / 64));
      }
    }
    // D[512 - i] mirrors D[i] with its sign flipped, except at multiples of 64.
    for (int i = 0; i <= 256; ++i) {
      const float value = static_cast<float>(tables::kSynthesisWindowHalf[i] / 65536.0);
      t.window[i] = value;
      if (i > 0 && i < 256) t.window[512 - i] = (i % 64 == 0) ? value : -value;
    }
    return t;
  }();
  return tables;
}

__m128 Reverse(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

__m128 Negate(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }

}  // namespace

// Lines k and 31 - k share their cosine for even m and have opposite ones for odd m, so even
// m need only the 16 sums s[k] + s[31 - k] and odd m the 16 differences.
void Matrix32Sse2(const float even_table[16][16], const float odd_table[16][16], const float s[32],
                  float c[33]) {
  alignas(16) float sums[16];
  alignas(16) float diffs[16];
  for (int k = 0; k < 16; k += 4) {
    const __m128 low = _mm_loadu_ps(s + k);
    const __m128 high = Reverse(_mm_loadu_ps(s + 28 - k));
    _mm_store_ps(sums + k, _mm_add_ps(low, high));
    _mm_store_ps(diffs + k, _mm_sub_ps(low, high));
  }
  __m128 even[4] = {};
  __m128 odd[4] = {};
  for (int k = 0; k < 16; ++k) {
    const __m128 sum = _mm_set1_ps(sums[k]);
    const __m128 diff = _mm_set1_ps(diffs[k]);
#pragma GCC unroll 4  // keeps the sums in registers
    for (int b = 0; b < 4; ++b) {
      even[b] = _mm_add_ps(even[b], _mm_mul_ps(_mm_loadu_ps(even_table[k] + 4 * b), sum));
      odd[b] = _mm_add_ps(odd[b], _mm_mul_ps(_mm_loadu_ps(odd_table[k] + 4 * b), diff));
    }
  }
  for (int b = 0; b < 4; ++b) {
    _mm_storeu_ps(c + 8 * b, _mm_unpacklo_ps(even[b], odd[b]));
    _mm_storeu_ps(c + 8 * b + 4, _mm_unpackhi_ps(even[b], odd[b]));
  }
  c[32] = 0.0f;
}

void Window32Sse2(const float d[512], const float v[1024], int offset, float out[32]) {
  __m128 acc[8] = {};
  for (int i = 0; i < 8; ++i) {
    const float* va = v + ((offset + 128 * i) & 1023);
    const float* vb = v + ((offset + 128 * i + 96) & 1023);
    const float* da = d + 64 * i;
    const float* db = da + 32;
#pragma GCC unroll 8  // keeps the sums in registers
    for (int b = 0; b < 8; ++b) {
      acc[b] = _mm_add_ps(acc[b], _mm_mul_ps(_mm_loadu_ps(da + 4 * b), _mm_loadu_ps(va + 4 * b)));
      acc[b] = _mm_add_ps(acc[b], _mm_mul_ps(_mm_loadu_ps(db + 4 * b), _mm_loadu_ps(vb + 4 * b)));
    }
  }
  for (int b = 0; b < 8; ++b) _mm_storeu_ps(out + 4 * b, acc[b]);
}

namespace {

// V[i] = C(16 + i) for the 64 new values, where C(m) has C(64 - m) = -C(m), C(32) = 0 and
// C(m + 64) = -C(m): V[0..15] = c[16..31], V[16 + n] = -c[32 - n], V[48..63] = -c[0..15].
void FillV(const float c[33], float v[64]) {
  for (int n = 0; n < 16; n += 4) {
    _mm_storeu_ps(v + n, _mm_loadu_ps(c + 16 + n));
    _mm_storeu_ps(v + 48 + n, Negate(_mm_loadu_ps(c + n)));
  }
  for (int n = 0; n < 32; n += 4)
    _mm_storeu_ps(v + 16 + n, Negate(Reverse(_mm_loadu_ps(c + 29 - n))));
}

// Scales to 16 bits, rounds half to even and saturates; the results are 32-bit integers.
__m128i ToPcm(__m128 samples) {
  const __m128 scaled = _mm_mul_ps(samples, _mm_set1_ps(32768.0f));
  const __m128 top = _mm_set1_ps(32767.0f);
  const __m128 bottom = _mm_set1_ps(-32768.0f);
  return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(scaled, top), bottom));
}

// The 64 new values of V and the 32 windowed sums.
void FilterStep(const SynthesisTables& t, SynthesisState& state, const float subbands[32],
                float sums[32]) {
  float c[33];
  t.matrix(t.dct_even, t.dct_odd, subbands, c);
  state.offset = (state.offset - 64) & 1023;
  FillV(c, state.v + state.offset);  // 64 values from a multiple of 64 never wrap
  t.window_sums(t.window, state.v, state.offset, sums);
}

}  // namespace

const float* SynthesisWindow() { return Tables().window; }

void SynthesizeBlock(SynthesisState& state, const float subbands[32], std::int16_t* out,
                     int stride) {
  alignas(16) float sums[32];
  FilterStep(Tables(), state, subbands, sums);
  alignas(16) std::int32_t pcm[32];
  for (int j = 0; j < 32; j += 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(pcm + j), ToPcm(_mm_load_ps(sums + j)));
  }
  for (int j = 0; j < 32; ++j) out[j * stride] = static_cast<std::int16_t>(pcm[j]);
}

void SynthesizeGranule(SynthesisState& state, const float samples[18][32], std::int16_t pcm[1152],
                       int channel) {
  // Each 32-bit word of `pcm` is one sample frame; this channel's half of it is replaced.
  const __m128i keep = _mm_set1_epi32(channel == 0 ? static_cast<int>(0xffff0000u) : 0xffff);
  const SynthesisTables& tables = Tables();
  for (int t = 0; t < 18; ++t) {
    alignas(16) float sums[32];
    FilterStep(tables, state, samples[t], sums);
    for (int j = 0; j < 32; j += 4) {
      __m128i mine = ToPcm(_mm_load_ps(sums + j));
      mine = channel == 0 ? _mm_and_si128(mine, _mm_set1_epi32(0xffff)) : _mm_slli_epi32(mine, 16);
      auto* frames = reinterpret_cast<__m128i*>(pcm + 2 * (32 * t + j));
      _mm_storeu_si128(frames, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(frames), keep), mine));
    }
  }
}

}  // namespace mp3
