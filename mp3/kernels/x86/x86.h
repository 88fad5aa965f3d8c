#pragma once
// The x86-64 kernel sets, and the SSE2 kernels that the AVX2 set shares.

#include <emmintrin.h>

#include <cstdint>

#include "mp3/kernels/kernels.h"

namespace mp3 {

extern const KernelSet kSse2Kernels;

/// The AVX2 set: `sse2` with the filterbank kernels of eight lanes and fused multiply-adds, and
/// Huffman decoding with BMI2's shifts. Only for processors where CpuHasAvx2FmaBmi2().
KernelSet Avx2Kernels(const KernelSet& sse2);

/// Whether this processor (and system) runs AVX2, FMA and BMI2 instructions.
bool CpuHasAvx2FmaBmi2();

/// The loops of DecodeSpectra (mp3/huffman.h) with BMI2's shifts.
void DecodeSpectraBmi2(const BitReader& reader, huffman::SpectrumCursor& first,
                       huffman::SpectrumCursor& second);

/// Four subbands' 18 lines (in[18 s + k]) as 18 vectors of line k, one subband per lane.
void TransposeLinesSse2(const float* in, __m128 x[18]);

}  // namespace mp3
