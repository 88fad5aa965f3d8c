#pragma once
// The hybrid filterbank's kernels over a Lanes trait (see lanes_scalar.h): the long blocks'
// DCT-IV with their windows and overlap, the inverse MDCTs by matrix, alias reduction and the
// turn of four subbands' transforms into time order. What each computes is said at its entry in
// KernelSet (kernels.h).

#include <algorithm>

#include "mp3/kernels/kernels.h"
#include "mp3/kernels/lanes_scalar.h"

namespace mp3 {

template <class Lanes>
struct LanesComplex {
  typename Lanes::Vector re;
  typename Lanes::Vector im;
};

/// a times the value of `table` (real and imaginary parts, eight lanes) from lane `first` on.
template <class Lanes>
[[gnu::always_inline]] inline LanesComplex<Lanes> LanesMultiply(LanesComplex<Lanes> a,
                                                                const float table[2][8],
                                                                int first) {
  const typename Lanes::Vector re = Lanes::LoadAligned(table[0] + first);
  const typename Lanes::Vector im = Lanes::LoadAligned(table[1] + first);
  return {Lanes::MulSubMul(a.re, re, a.im, im), Lanes::MulAddMul(a.re, im, a.im, re)};
}

/// The 3-point DFT (sign -) of a0, a1, a2.
template <class Lanes>
[[gnu::always_inline]] inline void LanesDft3(LanesComplex<Lanes> a0, LanesComplex<Lanes> a1,
                                             LanesComplex<Lanes> a2, LanesComplex<Lanes> out[3]) {
  using L = Lanes;
  const typename L::Vector half_sqrt3 = L::Broadcast(0.866025403784438647f);
  const typename L::Vector half = L::Broadcast(0.5f);
  const LanesComplex<L> sum = {L::Add(a1.re, a2.re), L::Add(a1.im, a2.im)};
  const LanesComplex<L> diff = {L::Sub(a1.re, a2.re), L::Sub(a1.im, a2.im)};
  out[0] = {L::Add(a0.re, sum.re), L::Add(a0.im, sum.im)};
  const LanesComplex<L> rest = {L::NegMulAdd(half, sum.re, a0.re),
                                L::NegMulAdd(half, sum.im, a0.im)};
  out[1] = {L::MulAdd(half_sqrt3, diff.im, rest.re), L::NegMulAdd(half_sqrt3, diff.re, rest.im)};
  out[2] = {L::NegMulAdd(half_sqrt3, diff.im, rest.re), L::MulAdd(half_sqrt3, diff.re, rest.im)};
}

/// The DCT-IV of the lines x of Lanes::kCount subbands from subband `first`, one per lane (see
/// Dct4Tables).
template <class Lanes>
[[gnu::always_inline]] inline void LanesDct4(const typename Lanes::Vector x[18],
                                             const Dct4Tables& dct, int first,
                                             typename Lanes::Vector y[18]) {
  using Complex = LanesComplex<Lanes>;
  Complex v[9];
  for (int k = 0; k < 9; ++k)
    v[k] = LanesMultiply<Lanes>({x[2 * k], x[17 - 2 * k]}, dct.pre[k], first);
  Complex inner[3][3];
  for (int k2 = 0; k2 < 3; ++k2) LanesDft3<Lanes>(v[k2], v[k2 + 3], v[k2 + 6], inner[k2]);
  inner[1][1] = LanesMultiply<Lanes>(inner[1][1], dct.twiddle[0], first);
  inner[1][2] = LanesMultiply<Lanes>(inner[1][2], dct.twiddle[1], first);
  inner[2][1] = LanesMultiply<Lanes>(inner[2][1], dct.twiddle[1], first);
  inner[2][2] = LanesMultiply<Lanes>(inner[2][2], dct.twiddle[2], first);
  for (int m1 = 0; m1 < 3; ++m1) {
    Complex outer[3];
    LanesDft3<Lanes>(inner[0][m1], inner[1][m1], inner[2][m1], outer);
    for (int m2 = 0; m2 < 3; ++m2) {
      const int m = m1 + 3 * m2;
      const Complex u = LanesMultiply<Lanes>(outer[m2], dct.post[m], first);
      y[2 * m] = u.re;
      y[17 - 2 * m] = Lanes::Negate(u.im);
    }
  }
}

/// Subband `first` and those after it in the lanes, of which the odd ones are negated.
template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::Vector LanesNegateOddSubbands(
    typename Lanes::Vector x, int first) {
  if constexpr (Lanes::kCount == 1) {
    return (first & 1) ? Lanes::Negate(x) : x;
  } else {
    return Lanes::NegateOddLanes(x);  // `first` is even
  }
}

/// Lanes::kCount subbands' 18 lines as x[k], one subband per lane.
template <class Lanes>
[[gnu::always_inline]] inline void LanesTransposeLines(const float* in,
                                                       typename Lanes::Vector x[18]) {
  if constexpr (Lanes::kCount == 1) {
    for (int k = 0; k < 18; ++k) x[k] = in[k];
  } else {
    Lanes::TransposeLines(in, x);
  }
}

/// KernelSet::long_blocks.
template <class Lanes>
void LanesLongBlocks(const float in[144], const Dct4Tables& dct, const float window[36],
                     float* overlap, float* rows, int stride) {
  using Vector = typename Lanes::Vector;
  for (int first = 0; first < 8; first += Lanes::kCount) {
    Vector x[18];
    LanesTransposeLines<Lanes>(in + 18 * first, x);
    Vector y[18];
    LanesDct4<Lanes>(x, dct, first, y);
    for (int t = 0; t < 18; ++t) {
      const Vector early = y[t < 9 ? 9 + t : 26 - t];
      const Vector late = y[t < 9 ? 8 - t : t - 9];
      float* kept = overlap + t * stride + first;
      Vector out = Lanes::MulAdd(early, Lanes::Broadcast(window[t]), Lanes::Load(kept));
      if (t & 1) out = LanesNegateOddSubbands<Lanes>(out, first);
      Lanes::Store(rows + t * stride + first, out);
      Lanes::Store(kept, Lanes::Mul(late, Lanes::Broadcast(window[18 + t])));
    }
  }
}

/// KernelSet::long_imdct: the 36 sums in registers, a line at a time.
template <class Lanes>
void LanesLongImdct(const float in[18], const float matrix[18][36], float z[36]) {
  constexpr int kVectors = 36 / Lanes::kCount;
  typename Lanes::Vector sum[kVectors];
  for (auto& s : sum) s = Lanes::Zero();
  for (int k = 0; k < 18; ++k) {
    const typename Lanes::Vector line = Lanes::Broadcast(in[k]);
#pragma GCC unroll 9  // keeps the sums in registers
    for (int b = 0; b < kVectors; ++b)
      sum[b] = Lanes::MulAdd(Lanes::Load(matrix[k] + Lanes::kCount * b), line, sum[b]);
  }
  for (int b = 0; b < kVectors; ++b) Lanes::Store(z + Lanes::kCount * b, sum[b]);
}

/// KernelSet::short_imdct: three windowed 12-point transforms of lines 3k + window,
/// overlapping by six outputs.
template <class Lanes>
void LanesShortImdct(const float in[18], const float windowed_cos12[6][12], float z[36]) {
  constexpr int kVectors = 12 / Lanes::kCount;
  alignas(16) float y[3][12];
  for (int window = 0; window < 3; ++window) {
    typename Lanes::Vector sum[kVectors];
    for (auto& s : sum) s = Lanes::Zero();
    for (int k = 0; k < 6; ++k) {
      const typename Lanes::Vector line = Lanes::Broadcast(in[3 * k + window]);
      for (int b = 0; b < kVectors; ++b) {
        sum[b] = Lanes::MulAdd(Lanes::Load(windowed_cos12[k] + Lanes::kCount * b), line, sum[b]);
      }
    }
    for (int b = 0; b < kVectors; ++b) Lanes::Store(y[window] + Lanes::kCount * b, sum[b]);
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

/// KernelSet::alias: Lanes::kCount butterflies at a time, the lines below the boundary read
/// and written in reverse order.
template <class Lanes>
void LanesAlias(float xr[kGranuleLines], int boundaries, const float cs_table[8],
                const float ca_table[8]) {
  using Vector = typename Lanes::Vector;
  constexpr int kCount = Lanes::kCount;
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* boundary = xr + 18 * sb;
    for (int i = 0; i < 8; i += kCount) {
      const Vector cs = Lanes::Load(cs_table + i);
      const Vector ca = Lanes::Load(ca_table + i);
      const Vector up = Lanes::Reverse(Lanes::Load(boundary - kCount - i));
      const Vector down = Lanes::Load(boundary + i);
      Lanes::Store(boundary - kCount - i,
                   Lanes::Reverse(Lanes::NegMulAdd(down, ca, Lanes::Mul(up, cs))));
      Lanes::Store(boundary + i, Lanes::MulAdd(up, ca, Lanes::Mul(down, cs)));
    }
  }
}

/// KernelSet::to_time_order for four lanes: 4x4 transposes of the four transforms' halves,
/// then overlap-add and frequency inversion by time; the last, half-used transposes read two
/// columns past each half.
template <class Lanes>
void LanesToTimeOrder(const float z[4][36], float* overlap, float* rows, int stride) {
  static_assert(Lanes::kCount == 4);
  using Vector = typename Lanes::Vector;
  alignas(16) float padded[4][40] = {};
  for (int n = 0; n < 4; ++n) {
    std::copy(z[n], z[n] + 18, padded[n]);
    std::copy(z[n] + 18, z[n] + 36, padded[n] + 20);
  }
  for (int time = 0; time < 18; time += 4) {
    Vector early[4];
    Vector late[4];
    for (int n = 0; n < 4; ++n) {
      early[n] = Lanes::LoadAligned(padded[n] + time);
      late[n] = Lanes::LoadAligned(padded[n] + 20 + time);
    }
    Lanes::Transpose(early);
    Lanes::Transpose(late);
    for (int i = 0; i < 4 && time + i < 18; ++i) {
      float* kept = overlap + (time + i) * stride;
      Vector out = Lanes::Add(early[i], Lanes::Load(kept));
      if (i & 1) out = Lanes::NegateOddLanes(out);
      Lanes::Store(rows + (time + i) * stride, out);
      Lanes::Store(kept, late[i]);
    }
  }
}

}  // namespace mp3
