// Joint stereo: mid/side, intensity positions, and the bands that fall back to mid/side.

#include "mp3/stereo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mp3 {
namespace {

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
