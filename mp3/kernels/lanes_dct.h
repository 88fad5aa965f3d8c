#pragma once
// The synthesis matrixing of several steps at once, one step in each lane of a vector: a fast
// 32-point DCT-II, c[m] = sum_k cos(m (2k + 1) pi / 64) s[k], by halving. The even outputs of an
// n-point transform are the n/2-point transform of the sums a[k] = x[k] + x[n - 1 - k]; the odd
// ones are c[2r + 1] = b'[r] + b'[r + 1] (b'[n/2] = 0), b' the n/2-point transform of the
// differences b[k] = (x[k] - x[n - 1 - k]) / (2 cos((2k + 1) pi / 2n)), since
// 2 cos(t) cos((2r + 1) t) = cos(2r t) + cos(2(r + 1) t). 80 products and 209 sums for 32 points.
// The Lanes trait is described in lanes_scalar.h.

#include "mp3/tables/math_tables.h"

namespace mp3 {

/// In place: x[k] in, c[m] out. Inlined whole, so that its factors are constants.
template <class Lanes, int N>
[[gnu::always_inline]] inline void LanesDctII(typename Lanes::Vector x[N]) {
  constexpr const float* kHalfSecants = tables::kDctHalfSecants + (32 - N);
  if constexpr (N > 1) {
    using Vector = typename Lanes::Vector;
    constexpr int kHalf = N / 2;
    Vector sums[kHalf];
    Vector diffs[kHalf];
#pragma GCC unroll 16
    for (int k = 0; k < kHalf; ++k) {
      sums[k] = Lanes::Add(x[k], x[N - 1 - k]);
      diffs[k] = Lanes::Mul(Lanes::Sub(x[k], x[N - 1 - k]), Lanes::Broadcast(kHalfSecants[k]));
    }
    LanesDctII<Lanes, kHalf>(sums);
    LanesDctII<Lanes, kHalf>(diffs);
#pragma GCC unroll 16
    for (int r = 0; r + 1 < kHalf; ++r) {
      x[2 * r] = sums[r];
      x[2 * r + 1] = Lanes::Add(diffs[r], diffs[r + 1]);
    }
    x[N - 2] = sums[kHalf - 1];
    x[N - 1] = diffs[kHalf - 1];
  }
}

/// V[i] of the step in each lane from the transform c (C(m) = cos(m (2k + 1) pi / 64) sums):
/// V[i] = C(16 + i), where C(64 - m) = -C(m), C(32) = 0 and C(m + 64) = -C(m): V[0..15] =
/// c[16..31], V[16] = 0, V[17..48] = -c[31..0] and V[49..63] = -c[1..15].
template <class Lanes>
[[gnu::always_inline]] inline void LanesVValue(const typename Lanes::Vector c[32], int i,
                                               typename Lanes::Vector& value) {
  if (i < 16) {
    value = c[16 + i];
  } else if (i == 16) {
    value = Lanes::Zero();
  } else {
    value = Lanes::Negate(c[i <= 48 ? 48 - i : i - 48]);
  }
}

/// Lanes::kCount consecutive steps' 64 new V values, step t from s[t] to out[t]: the steps'
/// lines transposed into lanes, the transform, and the V values transposed back out.
template <class Lanes>
[[gnu::always_inline]] inline void LanesMatrix(const float (*s)[32], float* const* out) {
  using Vector = typename Lanes::Vector;
  constexpr int kCount = Lanes::kCount;
  Vector x[32];
#pragma GCC unroll 8
  for (int k = 0; k < 32; k += kCount) {
    Vector rows[kCount];
#pragma GCC unroll 8
    for (int t = 0; t < kCount; ++t) rows[t] = Lanes::Load(s[t] + k);
    Lanes::Transpose(rows);
#pragma GCC unroll 8
    for (int j = 0; j < kCount; ++j) x[k + j] = rows[j];
  }
  LanesDctII<Lanes, 32>(x);
#pragma GCC unroll 16  // the values' places and signs are then constants
  for (int i = 0; i < 64; i += kCount) {
    Vector values[kCount];
#pragma GCC unroll 8
    for (int j = 0; j < kCount; ++j) LanesVValue<Lanes>(x, i + j, values[j]);
    Lanes::Transpose(values);
#pragma GCC unroll 8
    for (int t = 0; t < kCount; ++t) Lanes::Store(out[t] + i, values[t]);
  }
}

}  // namespace mp3
