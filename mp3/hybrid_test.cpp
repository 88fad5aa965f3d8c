// The hybrid filterbank against the windowed inverse MDCT in double precision.

#include "mp3/hybrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mp3/side_info.h"
#include "mp3/tables/tables.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

using testing::RandomLines;

const double kPi = std::acos(-1.0);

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

// The 36 windowed values of one subband's inverse MDCT (three overlapping short windows for
// short blocks).
std::array<double, 36> WindowedTransform(const float in[18], int block_type) {
  std::array<double, 36> z{};
  if (block_type == kBlockTypeShort) {
    for (int w = 0; w < 3; ++w) {
      float lines[6];
      for (int k = 0; k < 6; ++k) lines[k] = in[3 * k + w];
      for (int i = 0; i < 12; ++i)
        z[6 + 6 * w + i] += ImdctReference(lines, 12, i) * std::sin(kPi / 12 * (i + 0.5));
    }
  } else {
    for (int i = 0; i < 36; ++i) z[i] = ImdctReference(in, 36, i) * Window(block_type, i);
  }
  return z;
}

// Every kernel set, mixed block types (one by one), and long blocks of each type (eight subbands
// together), with a silent subband and a silent group of eight, after a granule that left an
// overlap: each subband's windowed transform plus its overlap, in time order.
TEST(HybridTest, GranuleIsEachSubbandsWindowedTransformOverlapAdded) {
  std::vector<float> xr = RandomLines(kGranuleLines, 6);
  std::fill(xr.begin() + 18 * 5, xr.begin() + 18 * 6, 0.0f);    // a silent subband
  std::fill(xr.begin() + 18 * 24, xr.begin() + 18 * 32, 0.0f);  // a silent group
  for (const std::string& name : testing::KernelSetNames()) {
    const testing::ScopedKernelSet kernels(name);
    // Patterns 0 to 3 are one block type each, 2 with two long subbands first (mixed blocks);
    // pattern 4 mixes the types subband by subband.
    for (int pattern = 0; pattern < 5; ++pattern) {
      SCOPED_TRACE(name + " pattern " + std::to_string(pattern));
      int block_types[32];
      for (int sb = 0; sb < 32; ++sb) block_types[sb] = pattern == 4 ? sb % 4 : pattern;
      if (pattern == 2) block_types[0] = block_types[1] = kBlockTypeLong;
      HybridState state;
      double overlap[32][18];
      for (int sb = 0; sb < 32; ++sb) {
        const std::vector<float> previous = RandomLines(18, 100 + sb);
        for (int t = 0; t < 18; ++t) {
          state.overlap[t][sb] = previous[static_cast<std::size_t>(t)];
          overlap[sb][t] = previous[static_cast<std::size_t>(t)];
        }
      }
      std::fill(state.quiet, state.quiet + 4, false);
      // The second granule meets a silent group whose overlap is zero.
      for (int granule = 0; granule < 2; ++granule) {
        float samples[18][32];
        HybridGranule(xr.data(), block_types, state, samples);
        for (int sb = 0; sb < 32; ++sb) {
          const std::array<double, 36> z = WindowedTransform(xr.data() + 18 * sb, block_types[sb]);
          for (int t = 0; t < 18; ++t) {
            const double out = z[t] + overlap[sb][t];
            const double sign = (sb % 2 && t % 2) ? -1 : 1;
            ASSERT_NEAR(samples[t][sb], sign * out, 1e-5) << granule << " " << sb << " " << t;
            ASSERT_NEAR(state.overlap[t][sb], z[18 + t], 1e-5) << granule << " " << sb << " " << t;
            overlap[sb][t] = z[18 + t];
          }
        }
      }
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

}  // namespace
}  // namespace mp3
