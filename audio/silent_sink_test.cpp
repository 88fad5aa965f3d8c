// The playing time of an amount of PCM, on which the silent sink's pace and the waits' limits
// rest.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "device.h"

namespace audio {
namespace {

using std::chrono::nanoseconds;

TEST(PlayingTime, StaysExactPastNineGigabytesOfSound) {
  constexpr std::int64_t kCd = 44100 * 4;  // bytes per second
  struct Case {
    std::int64_t bytes;
    std::int64_t bytes_per_second;
    nanoseconds time;
  };
  const Case cases[] = {
      {0, kCd, nanoseconds(0)},
      {4, kCd, nanoseconds(22'675)},  // one sample frame: 22675.7 ns, rounded down
      {kCd, kCd, std::chrono::seconds(1)},
      // 15 hours and 2 frames: bytes * 10^9 no longer fits in 64 bits from about 9.2 GB on.
      {kCd * 15 * 3600 + 8, kCd, std::chrono::hours(15) + nanoseconds(45'351)},
      // A year of 48 kHz sound, and a hundred years of it.
      {48000LL * 4 * 86400 * 365, 48000 * 4, std::chrono::hours(24 * 365)},
      {48000LL * 4 * 86400 * 36'500 + 3, 48000 * 4,
       std::chrono::hours(24 * 36'500) + nanoseconds(15'625)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(PlayingTime(c.bytes, c.bytes_per_second), c.time);
  }
}

}  // namespace
}  // namespace audio
