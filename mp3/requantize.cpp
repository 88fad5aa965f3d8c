#include "mp3/requantize.h"

#include <algorithm>
#include <array>

#include "mp3/kernels/kernels.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

// The quarter exponents that side information and scale factors can give: global_gain - 210
// less at most 8 * 7 subblock gain and 4 * 15 scale factor steps (short blocks; long blocks
// reach 4 * (15 + 3) with the pre-emphasis), up to 255 - 210. The table covers all of them.
constexpr int kMinQuarterExponent = -210 - 8 * 7 - 4 * 15;
constexpr int kMaxQuarterExponent = 255 - 210;
static_assert(-210 - 4 * (15 + 3) >= kMinQuarterExponent);

// 2^(r/4) for the remainders r = 0 to 3.
constexpr double kQuarterSteps[4] = {1.0, 1.189207115002721, 1.4142135623730951,
                                     1.6817928305074290};

// 2^e, exactly.
constexpr double PowerOfTwo(int e) {
  double power = 1.0;
  for (; e > 0; --e) power *= 2.0;
  for (; e < 0; ++e) power /= 2.0;
  return power;
}

// Holds 45 + 326 + 1 = 372 entries, the first for q = -326. PowerOfTwo stands in for std::ldexp so
// that the table can be a constant expression.
constexpr auto kQuarterPowers = [] {
  std::array<float, kMaxQuarterExponent - kMinQuarterExponent + 1> t{};
  for (int q = kMinQuarterExponent; q <= kMaxQuarterExponent; ++q) {
    t[static_cast<std::size_t>(q - kMinQuarterExponent)] =
        static_cast<float>(kQuarterSteps[q & 3] * PowerOfTwo(q >> 2));
  }
  return t;
}();

// 2^(q/4) for the quarter exponent q.
float QuarterPower(int quarter_exponent) {
  return kQuarterPowers[static_cast<std::size_t>(quarter_exponent - kMinQuarterExponent)];
}

}  // namespace

void RequantizeGranule(float xr[kGranuleLines], int nonzero_end, const GranuleInfo& info,
                       const ScaleFactors& sf, const ScaleFactorBands& bands) {
  const KernelSet& kernels = ActiveKernels();
  // The bands join without gaps in coded order.
  nonzero_end = std::clamp(nonzero_end, 0, kGranuleLines);
  const int base = info.global_gain - 210;
  const int scale_shift = 2 * (1 + info.scalefac_scale);  // quarter steps per scale factor step
  const std::int16_t* long_bands = bands.long_starts;
  const std::int16_t* short_bands = bands.short_starts;

  // For long blocks, 13 leaves the short loop empty. A mixed block takes long bands 0..7 and then
  // short bands from 3; a pure short block skips the long loop.
  int long_band_end = 22;
  int first_short_band = 13;
  if (IsShortBlock(info)) {
    long_band_end = info.mixed_block ? 8 : 0;
    first_short_band = info.mixed_block ? 3 : 0;
  }
  for (int band = 0; band < long_band_end; ++band) {
    const int begin = long_bands[band];
    // Bands ascend in coded order, so the first one that begins at or past the end finishes the
    // short bands as well.
    if (begin >= nonzero_end) return;
    const int count = std::min<int>(long_bands[band + 1], nonzero_end) - begin;
    const int pre = info.preflag ? tables::kPretab[band] : 0;
    kernels.scale(xr + begin, count,
                  QuarterPower(base - scale_shift * (sf.long_bands[band] + pre)));
  }
  for (int band = first_short_band; band < 13; ++band) {
    const int width = short_bands[band + 1] - short_bands[band];
    for (int window = 0; window < 3; ++window) {
      // Each short band stores its three windows one after another: a band with start 4 and width
      // 4 has window 2 at 3 * 4 + 2 * 4 = 20.
      const int begin = 3 * short_bands[band] + window * width;
      if (begin >= nonzero_end) return;
      const int count = std::min(begin + width, nonzero_end) - begin;
      // One step of subblock gain is 8 quarters, a factor of 2^(-2) = 0.25.
      const int exponent =
          base - 8 * info.subblock_gain[window] - scale_shift * sf.short_bands[band][window];
      kernels.scale(xr + begin, count, QuarterPower(exponent));
    }
  }
}

}  // namespace mp3
