// The rate converter against the exact sine that it should give, computed in double precision.

#include "mp3/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mp3 {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pair {
  int from;
  int to;
};

constexpr Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {32000, 44100},
                           {44100, 32000}, {32000, 48000}, {48000, 32000}};

// A stereo sine at `rate`: the left channel `amplitude` at `hz`, the right the same inverted.
std::vector<std::int16_t> Sine(int rate, double hz, double amplitude, std::size_t frames) {
  std::vector<std::int16_t> stereo(frames * 2);
  for (std::size_t n = 0; n < frames; ++n) {
    const double value = amplitude * std::sin(2 * kPi * hz * n / rate + 0.3);
    stereo[2 * n] = static_cast<std::int16_t>(std::lrint(value));
    stereo[2 * n + 1] = static_cast<std::int16_t>(std::lrint(-value));
  }
  return stereo;
}

std::vector<std::int16_t> Convert(const Pair& pair, const std::vector<std::int16_t>& stereo,
                                  std::size_t chunk) {
  Resampler resampler;
  StartStretch(&resampler, pair.from, pair.to);
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < stereo.size() / 2; at += chunk) {
    const std::size_t frames = std::min(chunk, stereo.size() / 2 - at);
    FeedStretch(resampler, &stereo[2 * at], frames, &out);
  }
  FinishStretch(resampler, &out);
  return out;
}

std::size_t ExpectedFrames(const Pair& pair, std::size_t frames) {
  return (frames * static_cast<std::size_t>(pair.to) + pair.from - 1) / pair.from;
}

// The signal-to-noise ratio in dB of the left channel's output samples [first, last) against
// the sine at the output rate.
double SineSnr(const std::vector<std::int16_t>& out, int rate, double hz, double amplitude,
               std::size_t first, std::size_t last) {
  double signal = 0;
  double noise = 0;
  for (std::size_t j = first; j < last; ++j) {
    const double exact = amplitude * std::sin(2 * kPi * hz * j / rate + 0.3);
    signal += exact * exact;
    noise += (out[2 * j] - exact) * (out[2 * j] - exact);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(ResampleTest, SinesInTheBandKeepTheirFrequencyAndAmplitude) {
  constexpr std::size_t kFrames = 1152 * 10;
  for (const Pair& pair : kPairs) {
    const double top = 0.9 * std::min(pair.from, pair.to) / 2;  // near the band's edge
    for (const double hz : {1000.0, 6000.0, top}) {
      const std::vector<std::int16_t> out =
          Convert(pair, Sine(pair.from, hz, 20000, kFrames), 1152);
      const std::size_t frames = ExpectedFrames(pair, kFrames);
      ASSERT_EQ(out.size(), 2 * frames) << pair.from << " -> " << pair.to;
      // 16-bit rounding alone, at the input and the output, gives 90 to 93 dB.
      const std::size_t margin = frames / 10;
      EXPECT_GT(SineSnr(out, pair.to, hz, 20000, margin, frames - margin), 87)
          << pair.from << " -> " << pair.to << " at " << hz << " Hz";
      // The ends are extended by mirroring, which bends a sine there (the more, the higher it
      // is); a low one stays close to the sine to the last sample: no click at a join.
      if (hz == 1000.0) {
        EXPECT_GT(SineSnr(out, pair.to, hz, 20000, 0, frames), 55)
            << pair.from << " -> " << pair.to << " at " << hz << " Hz";
      }
      for (std::size_t j = 0; j < frames; ++j) {
        ASSERT_EQ(out[2 * j + 1], -out[2 * j]) << "the channels are kept apart, at " << j;
      }
    }
  }
}

TEST(ResampleTest, WhatTheLowerRateCannotHoldIsRemoved) {
  for (const Pair& pair : kPairs) {
    if (pair.to > pair.from) continue;
    // Above the output's Nyquist frequency: kept, it would come back as a lower tone.
    const std::vector<std::int16_t> out =
        Convert(pair, Sine(pair.from, pair.from / 2.0 - 500, 20000, 1152 * 6), 1152);
    double energy = 0;
    const std::size_t frames = out.size() / 2;
    for (std::size_t j = frames / 10; j < frames - frames / 10; ++j)
      energy += out[2 * j] * out[2 * j];
    const double rms = std::sqrt(energy / (frames - frames / 5));
    EXPECT_LT(rms, 2.0) << pair.from << " -> " << pair.to;  // 20000 / sqrt(2) is -80 dB off
  }
}

TEST(ResampleTest, ConstantPassesUnchangedToTheEnds) {
  for (const Pair& pair : kPairs) {
    const std::vector<std::int16_t> in(2 * 3000, -12345);
    const std::vector<std::int16_t> out = Convert(pair, in, 3000);
    ASSERT_EQ(out.size(), 2 * ExpectedFrames(pair, 3000));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == -12345; }))
        << pair.from << " -> " << pair.to;
  }
}

TEST(ResampleTest, HowTheInputIsCutDoesNotChangeTheOutput) {
  const Pair pair{32000, 44100};
  const std::vector<std::int16_t> in = Sine(pair.from, 3000, 15000, 5000);
  const std::vector<std::int16_t> whole = Convert(pair, in, 5000);
  for (const std::size_t chunk : {1, 7, 100, 1152}) {
    EXPECT_EQ(Convert(pair, in, chunk), whole) << chunk;
  }
}

TEST(ResampleTest, ShortStretchesGiveTheirLength) {
  for (const Pair& pair : kPairs) {
    for (const std::size_t frames : {1, 2, 50, 300}) {
      const std::vector<std::int16_t> out = Convert(pair, Sine(pair.from, 1000, 8000, frames), 1);
      EXPECT_EQ(out.size(), 2 * ExpectedFrames(pair, frames)) << frames;
    }
  }
}

TEST(ResampleTest, ALaterStretchStartsAfresh) {
  const Pair pair{48000, 44100};
  const std::vector<std::int16_t> in = Sine(pair.from, 2000, 15000, 4000);
  Resampler resampler;
  std::vector<std::int16_t> first;
  StartStretch(&resampler, 32000, 44100);
  FeedStretch(resampler, in.data(), 4000, &first);
  FinishStretch(resampler, &first);
  StartStretch(&resampler, pair.from, pair.to);
  std::vector<std::int16_t> second;
  FeedStretch(resampler, in.data(), 4000, &second);
  FinishStretch(resampler, &second);
  EXPECT_EQ(second, Convert(pair, in, 4000));
}

}  // namespace
}  // namespace mp3
