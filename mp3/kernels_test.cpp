// The array kernels against slow double-precision forms of the standard's formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "filterbank_simd.h"
#include "hybrid.h"
#include "requantize.h"
#include "side_info.h"
#include "stereo.h"
#include "synthesis.h"
#include "tables.h"

namespace mp3 {
namespace {

// Checks the hybrid filterbank, synthesis, requantizing and stereo functions against direct sums
// in double precision or values worked out by hand. Inputs come from RandomLines with fixed seeds.
// ImdctReference and Window together give the expected hybrid output, and ReferenceSynthesis the
// expected samples. Functions that handle a whole granule are instead compared with their
// single-subband or single-block counterparts, which have tests of their own. Overlap buffers and
// synthesis states carry history from call to call, so the calls in a test must run in order, with
// a separate copy of the history for each side compared.
const double kPi = std::acos(-1.0);

// Values lie in [-scale, scale). A given seed repeats the same lines on every run, so a failure
// can be reproduced; different seeds keep the inputs of one test distinct.
std::vector<float> RandomLines(std::size_t count, unsigned seed, float scale = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> lines(count);
  for (float& line : lines) line = value(random);
  return lines;
}

// Gives output i of n from n / 2 lines, without window or scale factor: n = 36 takes 18 lines and
// n = 12 takes 6.
double ImdctReference(const float* in, int n, int i) {
  double sum = 0;
  for (int k = 0; k < n / 2; ++k) {
    sum += in[k] * std::cos(kPi / (2 * n) * (2 * i + 1 + n / 2) * (2 * k + 1));
  }
  return sum;
}

// The window of each block type as the standard defines it.
double Window(int block_type, int i) {
  const double long_window = std::sin(kPi / 36 * (i + 0.5));
  switch (block_type) {
    case kBlockTypeStart:
      if (i < 18) return long_window;
      if (i < 24) return 1;
      // Falling half of a 12-point sine: i = 24 gives sin(6.5 * pi / 12), just past the peak, and
      // i = 29 gives sin(11.5 * pi / 12), close to 0. The stop window is this shape mirrored.
      if (i < 30) return std::sin(kPi / 12 * (i - 18 + 0.5));
      return 0;
    case kBlockTypeStop:
      if (i < 6) return 0;
      if (i < 12) return std::sin(kPi / 12 * (i - 6 + 0.5));
      if (i < 18) return 1;
      return long_window;
    // Short blocks would land here too and get the long window, so callers must window them
    // separately.
    default:
      return long_window;
  }
}

TEST(HybridTest, WindowedBlocksOverlapAdd) {
  for (int block_type = 0; block_type < 4; ++block_type) {
    // Two different blocks are needed: the first starts from an empty overlap, and the second
    // shows that the first one's later half was stored.
    const std::vector<float> first = RandomLines(18, 2);
    const std::vector<float> second = RandomLines(18, 3);
    double expected[2][36] = {};
    for (int block = 0; block < 2; ++block) {
      const float* in = block == 0 ? first.data() : second.data();
      if (block_type == kBlockTypeShort) {
        for (int w = 0; w < 3; ++w) {
          float lines[6];
          for (int k = 0; k < 6; ++k) lines[k] = in[3 * k + w];
          for (int i = 0; i < 12; ++i) {
            // The three 12-point windows start at 6, 12 and 18, so neighbours share six samples
            // and must be added. Samples 0..5 and 30..35 stay zero.
            expected[block][6 + 6 * w + i] +=
                ImdctReference(lines, 12, i) * std::sin(kPi / 12 * (i + 0.5));
          }
        }
      } else {
        for (int i = 0; i < 36; ++i) {
          expected[block][i] = ImdctReference(in, 36, i) * Window(block_type, i);
        }
      }
    }
    float overlap[18] = {};
    float out[18];
    HybridSubband(first.data(), block_type, overlap, out);
    // The overlap was all zero, so the output is the first half of block 0 alone.
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(out[i], expected[0][i], 1e-5) << block_type;
    HybridSubband(second.data(), block_type, overlap, out);
    for (int i = 0; i < 18; ++i) {
      // Block 0's samples 18..35 were left in overlap and are added to the start of block 1.
      EXPECT_NEAR(out[i], expected[1][i] + expected[0][18 + i], 1e-5) << block_type << " " << i;
    }
  }
}

TEST(HybridTest, FrequencyInversionOfOddSubbands) {
  float xr[576] = {};
  const std::vector<float> lines = RandomLines(18, 4);
  // Both subbands get the same lines, block type and empty overlap, so any difference in their
  // outputs comes from the inversion, which negates odd times in odd subbands.
  std::copy(lines.begin(), lines.end(), xr + 18);  // subband 1
  std::copy(lines.begin(), lines.end(), xr + 36);  // subband 2
  int block_types[32] = {};
  float overlap[32][18] = {};
  float samples[18][32];
  HybridGranule(xr, block_types, overlap, samples);
  for (int t = 0; t < 18; ++t) {
    EXPECT_FLOAT_EQ(samples[t][1], (t % 2) ? -samples[t][2] : samples[t][2]) << t;
  }
}

TEST(HybridTest, GranuleIsEverySubbandInTimeOrder) {
  std::vector<float> xr = RandomLines(576, 6);
  // Its overlap below is still random, so the subband must output what the previous granule left
  // even though its own lines are zero.
  std::fill(xr.begin() + 18 * 5, xr.begin() + 18 * 6, 0.0f);  // a silent subband
  int block_types[32];
  // Mixes all four block types in one granule, so neighbouring subbands differ in type.
  for (int sb = 0; sb < 32; ++sb) block_types[sb] = sb % 4;
  float overlap[32][18];
  // Each side updates its overlap in place, so the two need separate copies that start equal.
  float expected_overlap[32][18];
  for (int sb = 0; sb < 32; ++sb) {
    const std::vector<float> previous = RandomLines(18, 100 + sb);
    std::copy(previous.begin(), previous.end(), overlap[sb]);
    std::copy(previous.begin(), previous.end(), expected_overlap[sb]);
  }
  float samples[18][32];
  HybridGranule(xr.data(), block_types, overlap, samples);
  for (int sb = 0; sb < 32; ++sb) {
    float out[18];
    HybridSubband(xr.data() + 18 * sb, block_types[sb], expected_overlap[sb], out);
    for (int t = 0; t < 18; ++t) {
      const float sign = (sb % 2 && t % 2) ? -1.0f : 1.0f;
      EXPECT_FLOAT_EQ(samples[t][sb], sign * out[t]) << sb << " " << t;
      // The stored overlap must match as well, or the error would show only in the next granule.
      EXPECT_FLOAT_EQ(overlap[sb][t], expected_overlap[sb][t]) << sb << " " << t;
    }
  }
}

TEST(HybridTest, AliasButterfliesAndShortReorder) {
  std::vector<float> xr = RandomLines(576, 5);
  std::vector<float> reduced = xr;
  ReduceAliasing(reduced.data(), 1);
  for (int i = 0; i < 8; ++i) {
    const double c = tables::kAntialiasC[i];
    const double cs = 1 / std::sqrt(1 + c * c);
    const double ca = c / std::sqrt(1 + c * c);
    // Butterfly i joins the lines at equal distance from the boundary: 17 with 18, then 16 with
    // 19, down to 10 with 25. Expected values use the untouched xr, since each result needs both
    // old inputs.
    EXPECT_NEAR(reduced[17 - i], xr[17 - i] * cs - xr[18 + i] * ca, 1e-6);
    EXPECT_NEAR(reduced[18 + i], xr[18 + i] * cs + xr[17 - i] * ca, 1e-6);
  }
  EXPECT_EQ(reduced[36 + 17], xr[36 + 17]);  // only the first boundary

  std::vector<float> reordered = xr;
  ReorderShortLines(reordered.data(), 0, 0);
  // 44.1 kHz short band 4 starts at line 16 and is 6 lines wide per window.
  for (int window = 0; window < 3; ++window) {
    for (int line = 0; line < 6; ++line) {
      EXPECT_EQ(reordered[3 * 16 + 3 * line + window], xr[3 * 16 + 6 * window + line]);
    }
  }
}

// The standard's synthesis, step by step, in double precision.
struct ReferenceSynthesis {
  // Holds the last 16 steps of 64 values, newest first, and starts silent. Step must be called
  // once per block, in order.
  double v[1024] = {};
  void Step(const float s[32], double out[32]) {
    // Moves downward from the top so that each value is read before it is overwritten.
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      v[i] = 0;
      for (int k = 0; k < 32; ++k) v[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
    }
    double u[512];
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
        // Takes the first and last 32 of each 128 values: for i = 1, u[64..95] is v[128..159] and
        // u[96..127] is v[224..255].
        u[64 * i + j] = v[128 * i + j];
        u[64 * i + 32 + j] = v[128 * i + 96 + j];
      }
    }
    const float* d = SynthesisWindow();
    for (int j = 0; j < 32; ++j) {
      out[j] = 0;
      for (int i = 0; i < 16; ++i) out[j] += u[j + 32 * i] * d[j + 32 * i];
    }
  }
};

TEST(SynthesisTest, WindowHasTheStandardsValues) {
  const float* d = SynthesisWindow();
  EXPECT_FLOAT_EQ(d[0], 0.0f);
  EXPECT_NEAR(d[1], -0.000015259, 1e-9);
  EXPECT_NEAR(d[64], 0.003250122, 1e-9);
  EXPECT_NEAR(d[255], -1.144287109, 1e-9);
  // Entries equally far from 256 agree in size. The pairs 255 and 257, and 1 and 511, have
  // opposite signs, while 64 and 448 have the same sign.
  EXPECT_NEAR(d[256], 1.144989014, 1e-9);
  EXPECT_NEAR(d[257], 1.144287109, 1e-9);
  EXPECT_NEAR(d[448], 0.003250122, 1e-9);
  EXPECT_NEAR(d[511], 0.000015259, 1e-9);
}

TEST(SynthesisTest, MatchesTheStandardsProcedure) {
  SynthesisState state;
  ReferenceSynthesis reference;
  // The history spans 16 steps, so 40 blocks fill it and go round it more than twice.
  for (int block = 0; block < 40; ++block) {
    const std::vector<float> subbands = RandomLines(32, 10 + block, 0.3f);
    std::int16_t out[64];
    SynthesizeBlock(state, subbands.data(), out, 2);
    double expected[32];
    reference.Step(subbands.data(), expected);
    for (int j = 0; j < 32; ++j) {
      // The reference is clamped but not rounded. Rounding accounts for up to 0.5 of the
      // tolerance, and the remaining 0.01 is for single-precision error.
      const double scaled = std::clamp(expected[j] * 32768, -32768.0, 32767.0);
      EXPECT_NEAR(out[2 * j], scaled, 0.51) << block << " " << j;
    }
  }
}

TEST(SynthesisTest, GranuleFillsOneChannelOfTheFrames) {
  // Each channel and each method has its own state, kept over three granules so that history
  // passing between granules is tested too.
  SynthesisState left_blocks, right_blocks, left_granule, right_granule;
  std::int16_t expected[1152];
  std::int16_t pcm[1152];
  for (int granule = 0; granule < 3; ++granule) {
    float samples[2][18][32];
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<float> lines = RandomLines(18 * 32, 30 + 2 * granule + ch, 0.5f);
      std::copy(lines.begin(), lines.end(), &samples[ch][0][0]);
    }
    for (int t = 0; t < 18; ++t) {
      SynthesizeBlock(left_blocks, samples[0][t], expected + 64 * t, 2);
      SynthesizeBlock(right_blocks, samples[1][t], expected + 64 * t + 1, 2);
    }
    // Marks every sample, so that after channel 0 is written the odd places show whether anything
    // else was touched.
    std::fill(pcm, pcm + 1152, std::int16_t{0x5555});
    SynthesizeGranule(left_granule, samples[0], pcm, 0);
    for (int i = 0; i < 576; ++i) ASSERT_EQ(pcm[2 * i + 1], 0x5555) << i;
    SynthesizeGranule(right_granule, samples[1], pcm, 1);
    // Runs after channel 1 is written, so it also shows that channel 0's samples survived. The
    // match must be exact, not merely close.
    for (int i = 0; i < 1152; ++i) ASSERT_EQ(pcm[i], expected[i]) << granule << " " << i;
  }
}

TEST(SynthesisTest, ClipsToSixteenBits) {
  SynthesisState state;
  float loud[32] = {};
  loud[0] = 100.0f;
  std::int16_t out[32];
  int high = 0;
  int low = 0;
  for (int block = 0; block < 20; ++block) {
    // The sign changes every four blocks: +100 for blocks 0..3, -100 for 4..7. As 1.0 is already
    // full scale, the output is driven past both limits.
    loud[0] = (block / 4) % 2 ? -100.0f : 100.0f;
    SynthesizeBlock(state, loud, out, 1);
    for (std::int16_t sample : out) {
      high += sample == 32767;
      low += sample == -32768;
    }
  }
  EXPECT_GT(high, 0);
  EXPECT_GT(low, 0);
}

// Every version of the vector kernels that this processor runs.
struct KernelSet {
  const char* name;
  // Member types are taken from the SSE2 functions, so another version must have the same
  // signatures to go in the table.
  decltype(&Matrix32Sse2) matrix;
  decltype(&Window32Sse2) window;
  decltype(&WindowedImdct36Sse2) imdct;
};

std::vector<KernelSet> KernelSets() {
  std::vector<KernelSet> sets = {{"SSE2", Matrix32Sse2, Window32Sse2, WindowedImdct36Sse2}};
  // Calling these on a processor without AVX2 and FMA would stop the test with an illegal
  // instruction; there only SSE2 is checked.
  if (CpuHasAvx2Fma()) sets.push_back({"AVX2", Matrix32Avx2, Window32Avx2, WindowedImdct36Avx2});
  return sets;
}

TEST(FilterbankKernelTest, EveryVersionMatchesTheFormulas) {
  float even[16][16];
  float odd[16][16];
  for (int k = 0; k < 16; ++k) {
    for (int q = 0; q < 16; ++q) {
      // Row k serves lines k and 31 - k together: cos(m * (63 - 2k) * pi / 64) equals the cosine
      // for line k times (-1)^m. Even m therefore needs only the sums of the two lines, and odd m
      // only their differences.
      even[k][q] = static_cast<float>(std::cos(2 * q * (2 * k + 1) * kPi / 64));
      odd[k][q] = static_cast<float>(std::cos((2 * q + 1) * (2 * k + 1) * kPi / 64));
    }
  }
  const std::vector<float> s = RandomLines(32, 20);
  const std::vector<float> v = RandomLines(1024, 21);
  const std::vector<float> lines = RandomLines(18, 22);
  // Random coefficients have none of a cosine table's symmetries, so the kernel must form the full
  // product of matrix and lines.
  const std::vector<float> matrix = RandomLines(18 * 36, 23);
  const float* d = SynthesisWindow();
  for (const KernelSet& set : KernelSets()) {
    SCOPED_TRACE(set.name);
    float c[33];
    set.matrix(even, odd, s.data(), c);
    for (int m = 0; m < 32; ++m) {
      double expected = 0;
      for (int k = 0; k < 32; ++k) expected += std::cos(m * (2 * k + 1) * kPi / 64) * s[k];
      EXPECT_NEAR(c[m], expected, 1e-5) << m;
    }
    EXPECT_EQ(c[32], 0.0f);
    // Offsets differ in where the ring of 1024 wraps. Offset 0 never wraps, 64 wraps only in the
    // last half-row (64 + 896 + 96 = 1056, index 32), and 960 already wraps in the first row.
    for (int offset : {0, 64, 896, 960}) {
      float out[32];
      set.window(d, v.data(), offset, out);
      for (int j = 0; j < 32; ++j) {
        double expected = 0;
        for (int i = 0; i < 8; ++i) {
          expected += double{d[64 * i + j]} * v[(offset + 128 * i + j) & 1023];
          expected += double{d[64 * i + 32 + j]} * v[(offset + 128 * i + 96 + j) & 1023];
        }
        EXPECT_NEAR(out[j], expected, 1e-5) << offset << " " << j;
      }
    }
    float z[36];
    // Views the 648 values as 18 rows of 36, one row per input line.
    const auto* rows = reinterpret_cast<const float(*)[36]>(matrix.data());
    set.imdct(lines.data(), rows, z);
    for (int i = 0; i < 36; ++i) {
      double expected = 0;
      for (int k = 0; k < 18; ++k) expected += double{rows[k][i]} * lines[k];
      EXPECT_NEAR(z[i], expected, 1e-5) << i;
    }
  }
}

TEST(RequantizeTest, GainsScaleFactorsAndPretab) {
  GranuleInfo info;
  // Gain 210 is the neutral point: 8 becomes 8^(4/3) = 16 with no further factor.
  info.global_gain = 210;
  ScaleFactors sf;
  std::int32_t values[576] = {};
  values[0] = 8;
  values[1] = -1;
  values[4] = 1;             // band 1
  values[44 * 0 + 418] = 1;  // band 21 at 44.1 kHz: no scale factor
  float xr[576];
  sf.long_bands[1] = 2;
  sf.long_bands[20] = 15;
  RequantizeGranule(values, 576, info, sf, 0, xr);
  EXPECT_FLOAT_EQ(xr[0], 16.0f);  // 8^(4/3)
  EXPECT_FLOAT_EQ(xr[1], -1.0f);
  EXPECT_FLOAT_EQ(xr[4], 0.5f);  // 2^(-0.5 * 2)
  EXPECT_FLOAT_EQ(xr[418], 1.0f);
  info.scalefac_scale = 1;
  info.preflag = true;  // pretab of band 1 is 0
  // Four gain steps double the value, while scalefac_scale = 1 turns the factor of 2 into 2^(-2),
  // which gives 2 * 0.25 = 0.5.
  info.global_gain = 214;
  RequantizeGranule(values, 576, info, sf, 0, xr);
  EXPECT_FLOAT_EQ(xr[4], 0.5f);  // 2^(1 - 1 * 2)
  // Short blocks: subblock gain of window 1, lines in coded order.
  info = GranuleInfo{};
  info.window_switching = true;
  info.block_type = kBlockTypeShort;
  info.global_gain = 210;
  // One step of subblock gain divides by 4, as eight steps of global gain would.
  info.subblock_gain[1] = 1;
  std::int32_t short_values[576] = {};
  short_values[4] = 1;  // band 0, window 1
  RequantizeGranule(short_values, 576, info, ScaleFactors{}, 0, xr);
  EXPECT_FLOAT_EQ(xr[4], 0.25f);  // 2^(-2 * 1)
}

TEST(StereoTest, MidSideAndIntensity) {
  float left[576] = {};
  float right[576] = {};
  left[0] = 1.0f;
  right[0] = 0.5f;
  left[100] = 2.0f;
  left[500] = 1.0f;
  GranuleInfo info;
  ScaleFactors sf;
  for (int band = 0; band < 22; ++band) sf.long_bands[band] = 7;  // no intensity
  // 44.1 kHz: right's last non-zero line is 0, so the intensity region starts at band 1.
  sf.long_bands[13] = 0;  // lines 90..109: all to the right channel
  sf.long_bands[5] = 8;   // lines 20..23: a 4-bit scale factor past the positions: mid/side
  left[20] = 1.0f;
  // Band 21 takes its position from band 20. Its own entry is 7, which would make left[500]
  // mid/side and give r rather than 1.
  sf.long_bands[20] = 6;  // band 20 and band 21 (lines 418..575): all to the left
  JointStereo(left, right, info, sf, 0, true, true);
  const float r = 1.0f / std::sqrt(2.0f);
  EXPECT_FLOAT_EQ(left[0], 1.5f * r);
  EXPECT_FLOAT_EQ(right[0], 0.5f * r);
  EXPECT_FLOAT_EQ(left[20], r);
  EXPECT_FLOAT_EQ(right[20], r);
  EXPECT_FLOAT_EQ(left[100], 0.0f);
  EXPECT_FLOAT_EQ(right[100], 2.0f);
  EXPECT_FLOAT_EQ(left[500], 1.0f);
  EXPECT_NEAR(right[500], 0.0f, 1e-7);

  float a[4] = {1, 1, 1, 1};
  // Starts at zero, so the 0.5 expected in b can only come from a.
  float b[4] = {};
  IntensityLines(a, b, 0, 4, 3);  // tan(pi/4) = 1: equal halves
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
}

}  // namespace
}  // namespace mp3
