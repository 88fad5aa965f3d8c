#pragma once
// The synthesis window of sets that sum one step at a time (see lanes_scalar.h for the Lanes
// trait; it also gives StorePcm(std::int16_t* out, Vector a, Vector b): 2 kCount sums as PCM,
// scaled to 16 bits, rounded half to even and clipped).

#include <cstdint>

#include "mp3/kernels/lanes_scalar.h"

namespace mp3 {

/// One step's window from V at `start`: 32 sums in 32 / Lanes::kCount vectors.
template <class Lanes>
[[gnu::always_inline]] inline void LanesWindowStep(const float d[512], const float v[2048],
                                                   int start, std::int16_t out[32]) {
  constexpr int kCount = Lanes::kCount;
  constexpr int kVectors = 32 / kCount;
  typename Lanes::Vector acc[kVectors];
  for (auto& a : acc) a = Lanes::Zero();
  for (int i = 0; i < 8; ++i) {
    const float* va = v + ((start + 128 * i) & 2047);
    const float* vb = v + ((start + 128 * i + 96) & 2047);
    const float* da = d + 64 * i;
    const float* db = da + 32;
#pragma GCC unroll 8  // keeps the sums in registers
    for (int b = 0; b < kVectors; ++b) {
      acc[b] = Lanes::MulAdd(Lanes::LoadAligned(da + kCount * b),
                             Lanes::LoadAligned(va + kCount * b), acc[b]);
      acc[b] = Lanes::MulAdd(Lanes::LoadAligned(db + kCount * b),
                             Lanes::LoadAligned(vb + kCount * b), acc[b]);
    }
  }
  for (int b = 0; b < kVectors; b += 2) Lanes::StorePcm(out + kCount * b, acc[b], acc[b + 1]);
}

/// KernelSet::window, one step after the other: the sums of two steps would not fit in the
/// registers.
template <class Lanes>
void LanesWindow(const float d[512], const float v[2048], int offset, std::int16_t out[64]) {
  LanesWindowStep<Lanes>(d, v, offset + 64, out);
  LanesWindowStep<Lanes>(d, v, offset, out + 32);
}

}  // namespace mp3
