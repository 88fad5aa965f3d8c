#pragma once
// The decoder's inner loops on arrays, one set of versions per instruction set: portable C++
// everywhere, SSE2 and AVX2+FMA on x86-64, NEON on AArch64. One file per instruction set
// defines its set (portable.cpp here, x86/sse2.cpp, x86/avx2.cpp, arm64/neon.cpp); each
// architecture's sets.cpp (portable_sets.cpp elsewhere) lists the sets this build and processor
// run. A kernel of the same shape in every set is a template over the set's Lanes trait
// (lanes_*.h; the trait is described in lanes_scalar.h), instantiated in each set's file.
// The decoder takes its kernels from ActiveKernels(): the best set, chosen once, unless a test
// or benchmark has forced another.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mp3/layer3.h"

namespace mp3 {

struct BitReader;
namespace huffman {
struct SpectrumCursor;
}

/// The 18-point DCT-IV of the long blocks through a 9-point complex DFT, each value repeated
/// for eight lanes: v[k] = (x[2k] + i x[17 - 2k]) pre[k], k = 0..8; V, the DFT of v (sign -),
/// as 3-point DFTs over v[k2], v[k2 + 3], v[k2 + 6] (k2 = 0..2), twiddles W^(k2 m1) with
/// W = exp(-2 pi i / 9) and 3-point DFTs over k2, giving V[m1 + 3 m2]; u[m] = V[m] post[m];
/// y[2m] = Re u[m] and y[17 - 2m] = -Im u[m]. pre[k] = exp(-i pi (4k + 1) / 72), post[m] =
/// exp(-i pi m / 18); [0] real and [1] imaginary parts.
struct Dct4Tables {
  alignas(32) float pre[9][2][8];
  alignas(32) float post[9][2][8];
  alignas(32) float twiddle[3][2][8];  // W, W^2, W^4
};

/// The cosines of the synthesis matrixing c[m] = sum_k cos(m (2k + 1) pi / 64) s[k], k, m =
/// 0..31, by input and then output, so that consecutive outputs are one vector. Lines k and
/// 31 - k share their cosine for even m and have opposite ones for odd m, and so do the sums
/// a[k] = s[k] + s[31 - k] of k and 15 - k for m = 4r and m = 4r + 2: c[4r] and c[4r + 2] come
/// from the eight sums and the eight differences of a[k] and a[15 - k], c[2q + 1] from the 16
/// differences s[k] - s[31 - k].
struct MatrixTables {
  alignas(32) float even_even[8][8];  // cos(4r (2k + 1) pi / 64), k, r = 0..7
  alignas(32) float even_odd[8][8];   // cos((4r + 2)(2k + 1) pi / 64)
  alignas(32) float odd[16][16];      // cos((2q + 1)(2k + 1) pi / 64), k, q = 0..15
};

struct KernelSet {
  const char* name;

  // ---- Huffman decoding

  /// The loops of DecodeSpectra (huffman.h) in this set's instructions: decodes the planned
  /// regions and then the count1 quads of two spectra of the same main data, moving each cursor
  /// to its last decoded line and the bit after it.
  void (*decode_spectra)(const BitReader& reader, huffman::SpectrumCursor& first,
                         huffman::SpectrumCursor& second);

  // ---- synthesis filterbank

  /// The 64 new values of the synthesis V vector of two consecutive steps, from s[0] at `first`
  /// and from s[1] at `second`: v[i] = sum_k cos((16 + i)(2k + 1) pi / 64) s[k], from the
  /// cosines of the 32 matrixed values c[m] (see MatrixTables).
  void (*matrix)(const MatrixTables& tables, const float s[2][32], float* first, float* second);
  /// The same for `matrix_lanes` consecutive steps (4 or 8), step t from s[t] to out[t].
  void (*matrix_in_lanes)(const MatrixTables& tables, const float (*s)[32], float* const* out);
  int matrix_lanes;
  /// Two consecutive steps' windowed sums, sharing the window's loads: for step s = 0, 1,
  /// out[32 s + j] = sum_i d[64i + j] V[128i + j] + d[64i + 32 + j] V[128i + 96 + j], j = 0..31,
  /// where V[n] is v[(offset + 64 (1 - s) + n) & 2047] (step 0 the older one, 64 values further
  /// on) and offset is a multiple of 64; as PCM: scaled to 16 bits, rounded half to even and
  /// clipped to -32768..32767. d and v are 16-byte aligned.
  void (*window)(const float d[512], const float v[2048], int offset, std::int16_t out[64]);
  /// Stereo sample frames from a granule's two channels.
  void (*interleave)(const std::int16_t left[kGranuleLines],
                     const std::int16_t right[kGranuleLines], std::int16_t frames[1152]);

  // ---- hybrid filterbank

  /// Whether all 18 lines of a subband are zero.
  bool (*is_silent)(const float lines[18]);
  /// Alias-reduction butterflies across the first `boundaries` subband boundaries: butterfly i
  /// pairs line 18 sb - 1 - i (times cs[i], less the other times ca[i]) with line 18 sb + i.
  void (*alias)(float xr[kGranuleLines], int boundaries, const float cs[8], const float ca[8]);
  /// z[i] = sum_k matrix[k][i] in[k], i = 0..35: the windowed inverse MDCT of a long block.
  void (*long_imdct)(const float in[18], const float matrix[18][36], float z[36]);
  /// Three windowed 12-point transforms of lines 3k + w (w = 0..2) with the rows
  /// windowed_cos12[k][0..11], added at z[6 + 6w ..]; z[0..5] and z[30..35] are zero.
  void (*short_imdct)(const float in[18], const float windowed_cos12[6][12], float z[36]);
  /// Four subbands' transforms `z` to time order: out = z[0..17] + overlap, overlap = z[18..35],
  /// odd times of subbands 1 and 3 negated, written to rows[t][0..3] for t = 0..17; the rows of
  /// the output and those of the overlap, overlap[t][0..3], are `stride` floats apart.
  void (*to_time_order)(const float z[4][36], float* overlap, float* rows, int stride);
  /// Eight subbands of long blocks to time order in one pass, each subband in a lane. Per
  /// subband s (lines x[k] = in[18 s + k]), y is the 18-point DCT-IV of x,
  /// y[n] = sum_k cos(pi/18 (n + 1/2)(k + 1/2)) x[k], n = 0..17, computed as Dct4Tables says;
  /// then for t = 0..17 out[t] = window[t] y[a(t)] + overlap[t] and overlap[t] =
  /// window[18 + t] y[b(t)], where a(t) = 9 + t, b(t) = 8 - t for t < 9 and a(t) = 26 - t,
  /// b(t) = t - 9 from 9 on; odd times of odd subbands negated. rows[t][0..7] and
  /// overlap[t][0..7] are `stride` floats apart.
  void (*long_blocks)(const float in[144], const Dct4Tables& dct, const float window[36],
                      float* overlap, float* rows, int stride);

  // ---- requantisation and stereo

  /// lines[i] *= gain for `count` lines.
  void (*scale)(float* lines, int count, float gain);
  /// left, right = (mid + side) / sqrt 2, (mid - side) / sqrt 2 for `count` lines.
  void (*mid_side)(float* left, float* right, int count);
  /// left, right = left * k_left, left * k_right for `count` lines.
  void (*intensity)(float* left, float* right, int count, float k_left, float k_right);
};

extern const KernelSet kPortableKernels;

/// Huffman decoding's loops for every processor (huffman_portable.cpp): the portable set's,
/// and the SSE2 and NEON sets' too.
void DecodeSpectraPortable(const BitReader& reader, huffman::SpectrumCursor& first,
                           huffman::SpectrumCursor& second);

/// Every kernel set that this build and processor run: the portable one first, the preferred
/// one last.
std::span<const KernelSet* const> AvailableKernelSets();

/// The kernels the decoder uses.
const KernelSet& ActiveKernels();

/// For tests and benchmarks: makes the available set called `name` the active one; false when
/// there is none.
bool ForceKernelSet(std::string_view name);

}  // namespace mp3
