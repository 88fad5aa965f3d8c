#pragma once
// The vector kernels of the filterbank, one version per instruction set: SSE2 (always there on
// x86-64) and AVX2 with FMA (only to be called where CpuHasAvx2Fma()). hybrid.cpp and
// synthesis.cpp choose a version once; the tests run every version the processor has.

namespace mp3 {

/// c[m] = sum_k cos(m (2k + 1) pi / 64) s[k] for m = 0..31, and c[32] = 0, from the tables
/// even[k][q] = cos(2q (2k + 1) pi / 64) and odd[k][q] = cos((2q + 1)(2k + 1) pi / 64).
void Matrix32Sse2(const float even[16][16], const float odd[16][16], const float s[32],
                  float c[33]);
void Matrix32Avx2(const float even[16][16], const float odd[16][16], const float s[32],
                  float c[33]);

/// out[j] = sum_i d[64i + j] V[128i + j] + d[64i + 32 + j] V[128i + 96 + j], j = 0..31, where
/// V[n] is v[(offset + n) & 1023] and offset is a multiple of 32.
void Window32Sse2(const float d[512], const float v[1024], int offset, float out[32]);
void Window32Avx2(const float d[512], const float v[1024], int offset, float out[32]);

/// z[i] = sum_k matrix[k][i] in[k], i = 0..35: the windowed inverse MDCT of a long block.
void WindowedImdct36Sse2(const float in[18], const float matrix[18][36], float z[36]);
void WindowedImdct36Avx2(const float in[18], const float matrix[18][36], float z[36]);

/// Whether this processor (and system) runs AVX2 and FMA instructions.
bool CpuHasAvx2Fma();

}  // namespace mp3
