// The synthesis filterbank against the standard's procedure in double precision.

#include "mp3/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mp3/test_util.h"

namespace mp3 {
namespace {

using testing::RandomLines;

const double kPi = std::acos(-1.0);

const testing::SynthesisWindowValues kWindow = testing::StandardSynthesisWindow();

// The standard's synthesis, step by step, in double precision.
struct ReferenceSynthesis {
  // Newest 64 values first. Unlike the ring under test, this vector is really shifted at each
  // step.
  double v[1024] = {};
  void Step(const float s[32], double out[32]) {
    // Runs downwards so that each value is moved before its own place is overwritten.
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      v[i] = 0;
      for (int k = 0; k < 32; ++k) v[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
    }
    // Takes the first and last 32 of every 128 values: i = 1 copies v[128..159] to u[64..95] and
    // v[224..255] to u[96..127].
    double u[512];
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
        u[64 * i + j] = v[128 * i + j];
        u[64 * i + 32 + j] = v[128 * i + 96 + j];
      }
    }
    const float* d = kWindow.d;
    for (int j = 0; j < 32; ++j) {
      out[j] = 0;
      // Sixteen products, 32 apart, make one sample, so a step depends on itself and the 15 before
      // it.
      for (int i = 0; i < 16; ++i) out[j] += u[j + 32 * i] * d[j + 32 * i];
    }
  }
};

// The reference's window, also where it mirrors the tables' half.
TEST(SynthesisTest, WindowHasTheStandardsValues) {
  const float* d = kWindow.d;
  EXPECT_FLOAT_EQ(d[0], 0.0f);
  EXPECT_NEAR(d[1], -0.000015259, 1e-9);
  EXPECT_NEAR(d[64], 0.003250122, 1e-9);
  EXPECT_NEAR(d[255], -1.144287109, 1e-9);
  EXPECT_NEAR(d[256], 1.144989014, 1e-9);
  // Index 257 mirrors 255 with the sign flipped; 448 below mirrors 64, a multiple of 64, and keeps
  // its sign.
  EXPECT_NEAR(d[257], 1.144287109, 1e-9);
  EXPECT_NEAR(d[448], 0.003250122, 1e-9);
  EXPECT_NEAR(d[511], 0.000015259, 1e-9);
}

// The granule's steps, matrixed as many at a time as each kernel set takes, against the
// standard's procedure step by step.
TEST(SynthesisTest, GranuleIsEighteenStepsAndFramesTakeEachChannel) {
  for (const std::string& name : testing::KernelSetNames()) {
    SCOPED_TRACE(name);
    const testing::ScopedKernelSet kernels(name);
    // States and references outlive the granule loop, so later granules also check the carried
    // history. The 54 steps write 3456 values per channel, enough to wrap the ring of 2048.
    SynthesisState states[2];
    ReferenceSynthesis references[2];
    for (int granule = 0; granule < 3; ++granule) {
      float samples[2][18][32];
      std::int16_t channels[2][kGranuleLines];
      for (int ch = 0; ch < 2; ++ch) {
        // The seed differs for each granule and channel (30 to 35), so swapped channels or a stale
        // granule would show up as wrong samples.
        const std::vector<float> lines = RandomLines(18 * 32, 30 + 2 * granule + ch, 0.3f);
        std::copy(lines.begin(), lines.end(), &samples[ch][0][0]);
        SynthesizeGranule(states[ch], samples[ch], channels[ch]);
      }
      std::int16_t frames[1152];
      // A filler other than zero keeps an element that was left unwritten from passing as silence.
      std::fill(frames, frames + 1152, std::int16_t{0x5555});
      InterleaveChannels(channels[0], channels[1], frames);
      for (int ch = 0; ch < 2; ++ch) {
        for (int t = 0; t < 18; ++t) {
          double expected[32];
          references[ch].Step(samples[ch][t], expected);
          for (int j = 0; j < 32; ++j) {
            // The reference works at a full scale of 1.0, so it is scaled and clamped to the
            // 16-bit range before comparing. Sample j of step t sits at 2 * (32 * t + j) + ch,
            // left before right.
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
  for (const std::string& name : testing::KernelSetNames()) {
    SCOPED_TRACE(name);
    const testing::ScopedKernelSet kernels(name);
    SynthesisState state;
    int high = 0;
    int low = 0;
    for (int granule = 0; granule < 2; ++granule) {
      float loud[18][32] = {};
      // The lowest subband holds each sign for four steps: +100 in steps 0..3, -100 in 4..7, and
      // so on, ending at +100 in 16 and 17. That drives the output far past both limits.
      for (int t = 0; t < 18; ++t) loud[t][0] = (t / 4) % 2 ? -100.0f : 100.0f;
      std::int16_t out[kGranuleLines];
      SynthesizeGranule(state, loud, out);
      for (std::int16_t sample : out) {
        // Counts exact hits on the limits, which are not symmetric. A sum that wrapped around
        // instead of saturating would hardly land on them.
        high += sample == 32767;
        low += sample == -32768;
      }
    }
    // One clipped sample at each end is enough, since how many clip depends on the filter's
    // response.
    EXPECT_GT(high, 0);
    EXPECT_GT(low, 0);
  }
}

}  // namespace
}  // namespace mp3
