#pragma once
// The x86-64 kernel sets, and the SSE2 kernels that the AVX2 set shares.

#include <cstdint>

#include "kernels.h"

namespace mp3 {

extern const KernelSet kSse2Kernels;

/// The AVX2 set: `sse2` with the filterbank kernels of eight lanes and fused multiply-adds.
/// Only for processors where CpuHasAvx2Fma().
KernelSet Avx2Kernels(const KernelSet& sse2);

/// Whether this processor (and system) runs AVX2 and FMA instructions.
bool CpuHasAvx2Fma();

/// The 64 new values of V from the 33 matrixed values c[m] = sum_k cos(m (2k + 1) pi / 64) s[k]
/// (c[32] = 0).
void FillVSse2(const float c[33], float v[64]);

}  // namespace mp3
