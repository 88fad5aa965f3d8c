// Requantisation: the gains of global gain, scale factors, pretab and subblock gains.

#include "mp3/requantize.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mp3/side_info.h"

namespace mp3 {
namespace {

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

}  // namespace
}  // namespace mp3
