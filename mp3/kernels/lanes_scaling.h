/*
 * Scales spectral lines in place, turns mid and side into left and right, and spreads one channel
 * over two. Each entry point owns an index starting at zero and runs one loop body twice, first
 * with the set's lanes and then with ScalarLanes, the index carrying the position across. The wide
 * pass must come first, as a scalar pass would leave it nothing.
 */
#pragma once
// The requantisation's scaling and the stereo loops, Lanes::kCount lines at a time and the
// rest one by one (see lanes_scalar.h for the Lanes trait).

#include "mp3/kernels/lanes_scalar.h"

namespace mp3 {

inline constexpr float kInverseSqrt2 = 0.70710678118654752f;

/// lines[i] *= gain for i = *at.. while a whole vector fits below `count`; *at ends past the
/// last line done.
template <class Lanes>
[[gnu::always_inline]] inline void LanesScaleFrom(float* lines, int count, float gain, int* at) {
  const typename Lanes::Vector gains = Lanes::Broadcast(gain);
  int i = *at;
  // Testing the vector's end keeps loads and stores inside `count`: with 18 lines and four lanes
  // this stops at i = 16, leaving two. A zero count does nothing.
  for (; i + Lanes::kCount <= count; i += Lanes::kCount)
    Lanes::Store(lines + i, Lanes::Mul(Lanes::Load(lines + i), gains));
  *at = i;
}

template <class Lanes>
void LanesScale(float* lines, int count, float gain) {
  int i = 0;
  LanesScaleFrom<Lanes>(lines, count, gain, &i);
  LanesScaleFrom<ScalarLanes>(lines, count, gain, &i);
}

template <class Lanes>
[[gnu::always_inline]] inline void LanesMidSideFrom(float* left, float* right, int count, int* at) {
  const typename Lanes::Vector scale = Lanes::Broadcast(kInverseSqrt2);
  int i = *at;
  for (; i + Lanes::kCount <= count; i += Lanes::kCount) {
    // Both inputs are loaded before either store, since the outputs overwrite them. Mid 1 and side
    // 1 give left 1.41421 and right 0.
    const typename Lanes::Vector mid = Lanes::Load(left + i);
    const typename Lanes::Vector side = Lanes::Load(right + i);
    Lanes::Store(left + i, Lanes::Mul(Lanes::Add(mid, side), scale));
    Lanes::Store(right + i, Lanes::Mul(Lanes::Sub(mid, side), scale));
  }
  *at = i;
}

template <class Lanes>
void LanesMidSide(float* left, float* right, int count) {
  int i = 0;
  LanesMidSideFrom<Lanes>(left, right, count, &i);
  LanesMidSideFrom<ScalarLanes>(left, right, count, &i);
}

// The input is `left` alone: what `right` held is overwritten unread.
template <class Lanes>
[[gnu::always_inline]] inline void LanesIntensityFrom(float* left, float* right, int count,
                                                      float k_left, float k_right, int* at) {
  const typename Lanes::Vector kl = Lanes::Broadcast(k_left);
  const typename Lanes::Vector kr = Lanes::Broadcast(k_right);
  int i = *at;
  for (; i + Lanes::kCount <= count; i += Lanes::kCount) {
    const typename Lanes::Vector value = Lanes::Load(left + i);
    Lanes::Store(left + i, Lanes::Mul(value, kl));
    Lanes::Store(right + i, Lanes::Mul(value, kr));
  }
  *at = i;
}

template <class Lanes>
void LanesIntensity(float* left, float* right, int count, float k_left, float k_right) {
  int i = 0;
  LanesIntensityFrom<Lanes>(left, right, count, k_left, k_right, &i);
  LanesIntensityFrom<ScalarLanes>(left, right, count, k_left, k_right, &i);
}

}  // namespace mp3
