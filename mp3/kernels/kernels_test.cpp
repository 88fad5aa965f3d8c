// The array kernels against slow double-precision forms of the standard's formulas.

#include "mp3/kernels/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "mp3/hybrid.h"
#include "mp3/requantize.h"
#include "mp3/side_info.h"
#include "mp3/stereo.h"
#include "mp3/synthesis.h"
#include "mp3/tables/tables.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

const double kPi = std::acos(-1.0);

std::vector<float> RandomLines(std::size_t count, unsigned seed, float scale = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> lines(count);
  for (float& line : lines) line = value(random);
  return lines;
}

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
      if (i < 30) return std::sin(kPi / 12 * (i - 18 + 0.5));
      return 0;
    case kBlockTypeStop:
      if (i < 6) return 0;
      if (i < 12) return std::sin(kPi / 12 * (i - 6 + 0.5));
      if (i < 18) return 1;
      return long_window;
    default:
      return long_window;
  }
}

TEST(HybridTest, WindowedBlocksOverlapAdd) {
  for (int block_type = 0; block_type < 4; ++block_type) {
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
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(out[i], expected[0][i], 1e-5) << block_type;
    HybridSubband(second.data(), block_type, overlap, out);
    for (int i = 0; i < 18; ++i) {
      EXPECT_NEAR(out[i], expected[1][i] + expected[0][18 + i], 1e-5) << block_type << " " << i;
    }
  }
}

TEST(HybridTest, FrequencyInversionOfOddSubbands) {
  float xr[kGranuleLines] = {};
  const std::vector<float> lines = RandomLines(18, 4);
  std::copy(lines.begin(), lines.end(), xr + 18);  // subband 1
  std::copy(lines.begin(), lines.end(), xr + 36);  // subband 2
  int block_types[32] = {};
  HybridState state;
  float samples[18][32];
  HybridGranule(xr, block_types, state, samples);
  for (int t = 0; t < 18; ++t) {
    EXPECT_FLOAT_EQ(samples[t][1], (t % 2) ? -samples[t][2] : samples[t][2]) << t;
  }
}

// Mixed block types (one by one), and long blocks of each type (eight subbands together),
// with a silent subband and a silent group of eight, after a granule that left an overlap.
TEST(HybridTest, GranuleIsEverySubbandInTimeOrder) {
  std::vector<float> xr = RandomLines(kGranuleLines, 6);
  std::fill(xr.begin() + 18 * 5, xr.begin() + 18 * 6, 0.0f);    // a silent subband
  std::fill(xr.begin() + 18 * 24, xr.begin() + 18 * 32, 0.0f);  // a silent group
  for (int pattern = 0; pattern < 4; ++pattern) {
    int block_types[32];
    for (int sb = 0; sb < 32; ++sb) block_types[sb] = pattern == 0 ? sb % 4 : pattern;
    if (pattern == 2) block_types[0] = block_types[1] = kBlockTypeLong;  // mixed blocks
    HybridState state;
    float expected_overlap[32][18];
    for (int sb = 0; sb < 32; ++sb) {
      const std::vector<float> previous = RandomLines(18, 100 + sb);
      for (int t = 0; t < 18; ++t) state.overlap[t][sb] = previous[static_cast<std::size_t>(t)];
      std::copy(previous.begin(), previous.end(), expected_overlap[sb]);
    }
    std::fill(state.quiet, state.quiet + 4, false);
    // The second granule of each pattern meets a silent group whose overlap is zero.
    for (int granule = 0; granule < 2; ++granule) {
      float samples[18][32];
      HybridGranule(xr.data(), block_types, state, samples);
      for (int sb = 0; sb < 32; ++sb) {
        float out[18];
        HybridSubband(xr.data() + 18 * sb, block_types[sb], expected_overlap[sb], out);
        for (int t = 0; t < 18; ++t) {
          const float sign = (sb % 2 && t % 2) ? -1.0f : 1.0f;
          ASSERT_NEAR(samples[t][sb], sign * out[t], 1e-5) << pattern << " " << sb << " " << t;
          ASSERT_NEAR(state.overlap[t][sb], expected_overlap[sb][t], 1e-5) << pattern << " " << sb;
        }
      }
    }
  }
}

TEST(HybridTest, AliasButterfliesAndShortReorder) {
  std::vector<float> xr = RandomLines(kGranuleLines, 5);
  std::vector<float> reduced = xr;
  ReduceAliasing(reduced.data(), 1);
  for (int i = 0; i < 8; ++i) {
    const double c = tables::kAntialiasC[i];
    const double cs = 1 / std::sqrt(1 + c * c);
    const double ca = c / std::sqrt(1 + c * c);
    EXPECT_NEAR(reduced[17 - i], xr[17 - i] * cs - xr[18 + i] * ca, 1e-6);
    EXPECT_NEAR(reduced[18 + i], xr[18 + i] * cs + xr[17 - i] * ca, 1e-6);
  }
  EXPECT_EQ(reduced[36 + 17], xr[36 + 17]);  // only the first boundary

  std::vector<float> reordered = xr;
  ReorderShortLines(reordered.data(), 0, BandsForSampleRate(0));
  // 44.1 kHz short band 4 starts at line 16 and is 6 lines wide per window.
  for (int window = 0; window < 3; ++window) {
    for (int line = 0; line < 6; ++line) {
      EXPECT_EQ(reordered[3 * 16 + 3 * line + window], xr[3 * 16 + 6 * window + line]);
    }
  }
}

// The standard's synthesis, step by step, in double precision.
struct ReferenceSynthesis {
  double v[1024] = {};
  void Step(const float s[32], double out[32]) {
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      v[i] = 0;
      for (int k = 0; k < 32; ++k) v[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
    }
    double u[512];
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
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
  EXPECT_NEAR(d[256], 1.144989014, 1e-9);
  EXPECT_NEAR(d[257], 1.144287109, 1e-9);
  EXPECT_NEAR(d[448], 0.003250122, 1e-9);
  EXPECT_NEAR(d[511], 0.000015259, 1e-9);
}

TEST(SynthesisTest, MatchesTheStandardsProcedure) {
  for (const std::string& name : testing::KernelSetNames()) {
    SCOPED_TRACE(name);
    const testing::ScopedKernelSet kernels(name);
    SynthesisState state;
    ReferenceSynthesis reference;
    for (int block = 0; block < 40; ++block) {
      const std::vector<float> subbands = RandomLines(32, 10 + block, 0.3f);
      std::int16_t out[32];
      SynthesizeBlock(state, subbands.data(), out);
      double expected[32];
      reference.Step(subbands.data(), expected);
      for (int j = 0; j < 32; ++j) {
        const double scaled = std::clamp(expected[j] * 32768, -32768.0, 32767.0);
        EXPECT_NEAR(out[j], scaled, 0.51) << block << " " << j;
      }
    }
  }
}

// The granule's steps, matrixed as many at a time as each kernel set takes, against the
// standard's procedure step by step.
TEST(SynthesisTest, GranuleIsEighteenStepsAndFramesTakeEachChannel) {
  for (const std::string& name : testing::KernelSetNames()) {
    SCOPED_TRACE(name);
    const testing::ScopedKernelSet kernels(name);
    SynthesisState states[2];
    ReferenceSynthesis references[2];
    for (int granule = 0; granule < 3; ++granule) {
      float samples[2][18][32];
      std::int16_t channels[2][kGranuleLines];
      for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float> lines = RandomLines(18 * 32, 30 + 2 * granule + ch, 0.3f);
        std::copy(lines.begin(), lines.end(), &samples[ch][0][0]);
        SynthesizeGranule(states[ch], samples[ch], channels[ch]);
      }
      std::int16_t frames[1152];
      std::fill(frames, frames + 1152, std::int16_t{0x5555});
      InterleaveChannels(channels[0], channels[1], frames);
      for (int ch = 0; ch < 2; ++ch) {
        for (int t = 0; t < 18; ++t) {
          double expected[32];
          references[ch].Step(samples[ch][t], expected);
          for (int j = 0; j < 32; ++j) {
            const double scaled = std::clamp(expected[j] * 32768, -32768.0, 32767.0);
            // Rounded to the nearest step, with the error of the float transforms on top.
            ASSERT_NEAR(frames[2 * (32 * t + j) + ch], scaled, 0.53)
                << granule << " " << ch << " " << t << " " << j;
          }
        }
      }
    }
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
    loud[0] = (block / 4) % 2 ? -100.0f : 100.0f;
    SynthesizeBlock(state, loud, out);
    for (std::int16_t sample : out) {
      high += sample == 32767;
      low += sample == -32768;
    }
  }
  EXPECT_GT(high, 0);
  EXPECT_GT(low, 0);
}

// Every kernel set that this processor runs, kernel by kernel against the formulas.
class KernelSetTest : public ::testing::TestWithParam<std::string> {
 protected:
  const KernelSet& Set() const {
    for (const KernelSet* set : AvailableKernelSets()) {
      if (GetParam() == set->name) return *set;
    }
    ADD_FAILURE() << "no kernel set " << GetParam();
    return kPortableKernels;
  }
};

TEST_P(KernelSetTest, FilterbankMatchesTheFormulas) {
  const KernelSet& set = Set();
  const std::vector<float> subbands = RandomLines(8 * 32, 20);
  float s[8][32];
  std::copy(subbands.begin(), subbands.end(), &s[0][0]);
  ASSERT_TRUE(set.matrix_lanes == 4 || set.matrix_lanes == 8) << set.matrix_lanes;
  float lanes_v[8][64];
  float* const lanes_out[8] = {lanes_v[0], lanes_v[1], lanes_v[2], lanes_v[3],
                               lanes_v[4], lanes_v[5], lanes_v[6], lanes_v[7]};
  set.matrix_in_lanes(SynthesisMatrix(), s, lanes_out);
  float pair_v[2][64];
  set.matrix(SynthesisMatrix(), s, pair_v[0], pair_v[1]);
  for (int step = 0; step < set.matrix_lanes; ++step) {
    for (int i = 0; i < 64; ++i) {
      double expected = 0;
      for (int k = 0; k < 32; ++k) {
        expected += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[step][k];
      }
      EXPECT_NEAR(lanes_v[step][i], expected, 1e-5) << "in lanes, " << step << " " << i;
      if (step < 2) {
        EXPECT_NEAR(pair_v[step][i], expected, 1e-5) << "pair, " << step << " " << i;
      }
    }
  }

  // Small enough not to clip.
  const std::vector<float> ring = RandomLines(2048, 21, 0.2f);
  const float* d = SynthesisWindow();
  for (int offset : {0, 64, 1920, 1984}) {
    std::int16_t out[64];
    set.window(d, ring.data(), offset, out);
    for (int step = 0; step < 2; ++step) {
      const int start = offset + 64 * (1 - step);
      for (int j = 0; j < 32; ++j) {
        double expected = 0;
        for (int i = 0; i < 8; ++i) {
          expected += double{d[64 * i + j]} * ring[(start + 128 * i + j) & 2047];
          expected += double{d[64 * i + 32 + j]} * ring[(start + 128 * i + 96 + j) & 2047];
        }
        // Rounded to the nearest step, with the float sums' own error on top.
        EXPECT_NEAR(out[32 * step + j], expected * 32768, 0.52) << offset << " " << j;
      }
    }
  }

  const std::vector<float> lines = RandomLines(18, 22);
  const std::vector<float> matrix = RandomLines(18 * 36, 23);
  const auto* rows = reinterpret_cast<const float(*)[36]>(matrix.data());
  float z[36];
  set.long_imdct(lines.data(), rows, z);
  for (int i = 0; i < 36; ++i) {
    double expected = 0;
    for (int k = 0; k < 18; ++k) expected += double{rows[k][i]} * lines[k];
    EXPECT_NEAR(z[i], expected, 1e-5) << i;
  }

  const auto* short_rows = reinterpret_cast<const float(*)[12]>(matrix.data());
  set.short_imdct(lines.data(), short_rows, z);
  for (int i = 0; i < 36; ++i) {
    double expected = 0;
    for (int w = 0; w < 3; ++w) {
      const int n = i - 6 - 6 * w;  // output n of window w
      if (n < 0 || n >= 12) continue;
      for (int k = 0; k < 6; ++k) expected += double{short_rows[k][n]} * lines[3 * k + w];
    }
    EXPECT_NEAR(z[i], expected, 1e-5) << i;
  }

  float cs[8];
  float ca[8];
  for (int i = 0; i < 8; ++i) {
    const double c = tables::kAntialiasC[i];
    cs[i] = static_cast<float>(1 / std::sqrt(1 + c * c));
    ca[i] = static_cast<float>(c / std::sqrt(1 + c * c));
  }
  const std::vector<float> xr = RandomLines(kGranuleLines, 24);
  std::vector<float> reduced = xr;
  set.alias(reduced.data(), 31, cs, ca);
  for (int sb = 1; sb < 32; ++sb) {
    for (int i = 0; i < 8; ++i) {
      const int up = 18 * sb - 1 - i;
      const int down = 18 * sb + i;
      EXPECT_NEAR(reduced[up], double{xr[up]} * cs[i] - double{xr[down]} * ca[i], 1e-6);
      EXPECT_NEAR(reduced[down], double{xr[down]} * cs[i] + double{xr[up]} * ca[i], 1e-6);
    }
    for (int i = 8; i < 10; ++i) EXPECT_EQ(reduced[18 * sb + i], xr[18 * sb + i]);
  }
}

TEST_P(KernelSetTest, TimeOrderAndSilence) {
  const KernelSet& set = Set();
  const std::vector<float> transforms = RandomLines(4 * 36, 25);
  constexpr int kStride = 7;
  const std::vector<float> previous = RandomLines(18 * kStride, 26);
  float z[4][36];
  std::copy(transforms.begin(), transforms.end(), &z[0][0]);
  std::vector<float> overlap = previous;
  float rows[18 * kStride];
  std::fill(rows, rows + 18 * kStride, 99.0f);
  set.to_time_order(z, overlap.data(), rows, kStride);
  for (int n = 0; n < 4; ++n) {
    for (int t = 0; t < 18; ++t) {
      const float sum = z[n][t] + previous[static_cast<std::size_t>(t * kStride + n)];
      EXPECT_FLOAT_EQ(rows[t * kStride + n], (n % 2 && t % 2) ? -sum : sum) << n << " " << t;
      EXPECT_EQ(overlap[static_cast<std::size_t>(t * kStride + n)], z[n][18 + t]);
    }
  }
  for (int t = 0; t < 18; ++t) {
    EXPECT_EQ(rows[t * kStride + 4], 99.0f) << t;
    EXPECT_EQ(overlap[static_cast<std::size_t>(t * kStride + 4)], previous[t * kStride + 4]);
  }

  // Eight subbands of long blocks together: the DCT-IV, then any window.
  constexpr int kWide = 11;
  const std::vector<float> in = RandomLines(144, 30);
  const std::vector<float> window = RandomLines(36, 32);
  const Dct4Tables& dct = LongBlockDct4();
  const std::vector<float> kept = RandomLines(18 * kWide, 33);
  std::vector<float> wide_overlap = kept;
  float wide_rows[18 * kWide];
  std::fill(wide_rows, wide_rows + 18 * kWide, 99.0f);
  set.long_blocks(in.data(), dct, window.data(), wide_overlap.data(), wide_rows, kWide);
  for (int s = 0; s < 8; ++s) {
    double y[18];
    for (int n = 0; n < 18; ++n) {
      y[n] = 0;
      for (int k = 0; k < 18; ++k)
        y[n] += std::cos(kPi / 18 * (n + 0.5) * (k + 0.5)) * in[18 * s + k];
    }
    for (int t = 0; t < 18; ++t) {
      const std::size_t at = static_cast<std::size_t>(t * kWide + s);
      const double out = window[t] * y[t < 9 ? 9 + t : 26 - t] + kept[at];
      EXPECT_NEAR(wide_rows[at], (s % 2 && t % 2) ? -out : out, 1e-5) << s << " " << t;
      EXPECT_NEAR(wide_overlap[at], window[18 + t] * y[t < 9 ? 8 - t : t - 9], 1e-5) << s;
    }
  }
  for (int t = 0; t < 18; ++t) {
    for (int s = 8; s < kWide; ++s) {
      const std::size_t at = static_cast<std::size_t>(t * kWide + s);
      EXPECT_EQ(wide_rows[at], 99.0f);
      EXPECT_EQ(wide_overlap[at], kept[at]);
    }
  }

  float lines[18] = {};
  EXPECT_TRUE(set.is_silent(lines));
  lines[3] = -0.0f;
  EXPECT_TRUE(set.is_silent(lines));
  for (int i = 0; i < 18; ++i) {
    float one[18] = {};
    one[i] = 1e-30f;
    EXPECT_FALSE(set.is_silent(one)) << i;
  }
}

TEST_P(KernelSetTest, PcmRoundsHalfToEvenAndClips) {
  const KernelSet& set = Set();
  float sums[32] = {0.5f,     1.5f,      2.5f,     -0.5f,     -1.5f,
                    40000.0f, -40000.0f, 32767.5f, -32768.5f, 1e30f};
  const int expected[10] = {0, 2, 2, 0, -2, 32767, -32768, 32767, -32768, 32767};
  const std::vector<float> random = RandomLines(22, 27, 1.2f);
  for (int j = 0; j < 10; ++j) sums[j] /= 32768.0f;
  std::copy(random.begin(), random.end(), sums + 10);
  // A window that passes V[0..31] through unchanged: the sums are exactly these values.
  alignas(16) float unit[512] = {};
  std::fill(unit, unit + 32, 1.0f);
  // The newer step's V starts at kOffset, the older one's 64 values on (wrapping to 0), all zero.
  alignas(16) float ring[2048] = {};
  constexpr int kOffset = 1984;
  std::copy(sums, sums + 32, ring + kOffset);
  std::int16_t out[64];
  set.window(unit, ring, kOffset, out);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], 0) << j;
  for (int j = 0; j < 10; ++j) EXPECT_EQ(out[32 + j], expected[j]) << j;
  for (int j = 10; j < 32; ++j) {
    EXPECT_EQ(out[32 + j], std::lrint(std::clamp(double{sums[j]} * 32768, -32768.0, 32767.0))) << j;
  }

  std::int16_t channels[2][kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) {
    channels[0][i] = static_cast<std::int16_t>(i * 37);
    channels[1][i] = static_cast<std::int16_t>(-i * 91);
  }
  std::int16_t frames[1152];
  set.interleave(channels[0], channels[1], frames);
  for (int i = 0; i < kGranuleLines; ++i) {
    ASSERT_EQ(frames[2 * i], channels[0][i]) << i;
    ASSERT_EQ(frames[2 * i + 1], channels[1][i]) << i;
  }
}

TEST_P(KernelSetTest, RequantisationAndStereoLoops) {
  const KernelSet& set = Set();
  // Every tail length.
  const std::vector<float> lines = RandomLines(13, 27);
  const float gain = 0.37f;
  for (int count = 0; count <= 12; ++count) {
    std::vector<float> scaled = lines;
    set.scale(scaled.data(), count, gain);
    for (int i = 0; i < 13; ++i)
      EXPECT_EQ(scaled[i], i < count ? lines[i] * gain : lines[i]) << count;
  }

  const std::vector<float> mid = RandomLines(13, 28);
  const std::vector<float> side = RandomLines(13, 29);
  for (int count = 0; count <= 12; ++count) {
    std::vector<float> left = mid;
    std::vector<float> right = side;
    set.mid_side(left.data(), right.data(), count);
    for (int i = 0; i < 13; ++i) {
      const bool done = i < count;
      const double r = 1 / std::sqrt(2.0);
      EXPECT_NEAR(left[i], done ? (double{mid[i]} + side[i]) * r : mid[i], 1e-6) << count;
      EXPECT_NEAR(right[i], done ? (double{mid[i]} - side[i]) * r : side[i], 1e-6) << count;
    }
    left = mid;
    right = side;
    set.intensity(left.data(), right.data(), count, 0.25f, 0.75f);
    for (int i = 0; i < 13; ++i) {
      const bool done = i < count;
      EXPECT_FLOAT_EQ(left[i], done ? mid[i] * 0.25f : mid[i]) << count;
      EXPECT_FLOAT_EQ(right[i], done ? mid[i] * 0.75f : side[i]) << count;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Available, KernelSetTest, ::testing::ValuesIn(testing::KernelSetNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

TEST(KernelSetTest, ForcingNamesOnlySetsThisProcessorRuns) {
  EXPECT_STREQ(AvailableKernelSets().front()->name, "portable");
  EXPECT_FALSE(ForceKernelSet("no such set"));
  EXPECT_EQ(&ActiveKernels(), AvailableKernelSets().back());
  {
    const testing::ScopedKernelSet portable("portable");
    EXPECT_TRUE(portable.forced());
    EXPECT_EQ(&ActiveKernels(), &kPortableKernels);
  }
  EXPECT_EQ(&ActiveKernels(), AvailableKernelSets().back());
}

TEST(RequantizeTest, GainsScaleFactorsAndPretab) {
  GranuleInfo info;
  info.global_gain = 210;
  ScaleFactors sf;
  // Decoded lines as sign(v) |v|^(4/3): 8 gives 16.
  float values[kGranuleLines] = {};
  values[0] = 16.0f;
  values[1] = -1.0f;
  values[4] = 1.0f;    // band 1
  values[418] = 1.0f;  // band 21 at 44.1 kHz: no scale factor
  float xr[kGranuleLines];
  std::copy(values, values + kGranuleLines, xr);
  sf.long_bands[1] = 2;
  sf.long_bands[20] = 15;
  RequantizeGranule(xr, kGranuleLines, info, sf, BandsForSampleRate(0));
  EXPECT_FLOAT_EQ(xr[0], 16.0f);  // 8^(4/3)
  EXPECT_FLOAT_EQ(xr[1], -1.0f);
  EXPECT_FLOAT_EQ(xr[4], 0.5f);  // 2^(-0.5 * 2)
  EXPECT_FLOAT_EQ(xr[418], 1.0f);
  info.scalefac_scale = 1;
  info.preflag = true;  // pretab of band 1 is 0
  info.global_gain = 214;
  std::copy(values, values + kGranuleLines, xr);
  RequantizeGranule(xr, kGranuleLines, info, sf, BandsForSampleRate(0));
  EXPECT_FLOAT_EQ(xr[4], 0.5f);  // 2^(1 - 1 * 2)
  // Short blocks: subblock gain of window 1, lines in coded order.
  info = GranuleInfo{};
  info.window_switching = true;
  info.block_type = kBlockTypeShort;
  info.global_gain = 210;
  info.subblock_gain[1] = 1;
  std::fill(xr, xr + kGranuleLines, 0.0f);
  xr[4] = 1.0f;  // band 0, window 1
  RequantizeGranule(xr, kGranuleLines, info, ScaleFactors{}, BandsForSampleRate(0));
  EXPECT_FLOAT_EQ(xr[4], 0.25f);  // 2^(-2 * 1)
}

TEST(StereoTest, MidSideAndIntensity) {
  float left[kGranuleLines] = {};
  float right[kGranuleLines] = {};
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
  sf.long_bands[20] = 6;  // band 20 and band 21 (lines 418..575): all to the left
  JointStereo(left, right, info, sf, BandsForSampleRate(0), true, true);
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
  float b[4] = {};
  IntensityLines(a, b, 0, 4, 3);  // tan(pi/4) = 1: equal halves
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
}

}  // namespace
}  // namespace mp3
