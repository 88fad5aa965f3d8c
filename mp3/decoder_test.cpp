// The decoder on our own fixtures, through the memory byte source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "mp3/test_source.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

constexpr std::size_t kFramePcmSamples = 2 * 1152;  // interleaved stereo samples per frame

// A file that cannot be read marks the test as failed but does not stop it; the caller goes on
// with whatever `bytes` holds.
std::vector<std::uint8_t> Fixture(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(testing::ReadFileBytes(std::string(MP3_TESTDATA_DIR) + "/mp3/" + name, &bytes))
      << name;
  return bytes;
}

testing::Decoded DecodeFixture(const std::string& name) {
  return testing::DecodeAll(Fixture(name));
}

bool IsSilent(const std::int16_t* samples, std::size_t count) {
  return std::all_of(samples, samples + count, [](std::int16_t s) { return s == 0; });
}

struct Expectation {
  const char* fixture;
  bool created;
  Error error;  // of creation, or of a later read
  int sample_rate;
  std::size_t frames;
};

TEST(DecoderFixtureTest, OutcomeOfEachFixture) {
  const Error no_frame{ErrorCode::kNoFrame, "EOF"};
  const Error mpeg2{ErrorCode::kNotMpeg1, "mp3: only MPEG version 1 (want 3; got 2) is supported"};
  const auto free_format = [](const std::string& word_and_position) {
    return Error{ErrorCode::kFreeFormat,
                 "mp3: free bitrate format is not supported. Header word is " + word_and_position};
  };
  const std::vector<Expectation> cases = {
      {"stereo48_cbr128.mp3", true, {}, 48000, 14},
      {"stereo44_cbr128.mp3", true, {}, 44100, 14},
      {"stereo32_cbr96.mp3", true, {}, 32000, 11},
      {"mono44.mp3", true, {}, 44100, 14},
      {"vbr44.mp3", true, {}, 44100, 22},
      {"id3v2.mp3", true, {}, 44100, 14},
      {"two_tags_utf16.mp3", true, {}, 44100, 14},
      {"two_tags_cover.mp3", true, {}, 44100, 14},
      {"music44_cbr192.mp3", true, {}, 44100, 79},
      {"music44_vbr.mp3", true, {}, 44100, 79},
      {"id3v2_unmasked_size.mp3", true, {}, 48000, 14},
      {"tag_block.mp3", true, {}, 48000, 14},
      {"garbage_between_frames.mp3", true, {}, 48000, 14},
      {"cut_last_frame.mp3", true, {}, 48000, 5},
      {"cut_start.mp3", true, {}, 48000, 11},
      {"mpeg2_later.mp3", true, mpeg2, 48000, 3},
      {"empty.mp3", false, no_frame, 0, 0},
      {"two_bytes.mp3", false, no_frame, 0, 0},
      {"id3v2_cut.mp3", false, no_frame, 0, 0},
      {"cut_first_frame.mp3", false, no_frame, 0, 0},
      {"mpeg2_24khz.mp3", false, mpeg2, 0, 0},
      {"freeformat.mp3", false, free_format("0xfffb0044 at position 0"), 0, 0},
      {"freeformat_later.mp3", false, free_format("0xfffb0044 at position 1152"), 0, 0},
  };
  for (const Expectation& e : cases) {
    const testing::Decoded decoded = DecodeFixture(e.fixture);
    EXPECT_EQ(decoded.created, e.created) << e.fixture;
    EXPECT_EQ(decoded.error, e.error) << e.fixture;
    EXPECT_EQ(decoded.sample_rate, e.sample_rate) << e.fixture;
    EXPECT_EQ(decoded.pcm.size(), e.frames * kFramePcmSamples) << e.fixture;
  }
}

TEST(DecoderFixtureTest, TagsAndGarbageLeaveTheSoundUnchanged) {
  const testing::Decoded plain = DecodeFixture("stereo48_cbr128.mp3");
  // Without these two checks, empty or silent output on both sides would pass the comparisons
  // below.
  ASSERT_FALSE(plain.pcm.empty());
  EXPECT_FALSE(IsSilent(plain.pcm.data(), plain.pcm.size()));
  for (const char* name :
       {"id3v2_unmasked_size.mp3", "tag_block.mp3", "garbage_between_frames.mp3"}) {
    EXPECT_EQ(DecodeFixture(name).pcm, plain.pcm) << name;
  }
  // The cut stream plays to the end of its last whole frame.
  const testing::Decoded cut = DecodeFixture("cut_last_frame.mp3");
  // Only the length of the cut stream, 5 frames against 14, is compared; this form of std::equal
  // needs the second range to be at least as long as the first.
  EXPECT_TRUE(std::equal(cut.pcm.begin(), cut.pcm.end(), plain.pcm.begin()));
}

TEST(DecoderFixtureTest, MonoFillsBothChannels) {
  const testing::Decoded mono = DecodeFixture("mono44.mp3");
  ASSERT_FALSE(mono.pcm.empty());
  EXPECT_FALSE(IsSilent(mono.pcm.data(), mono.pcm.size()));
  // Samples are interleaved, so each step of 2 lands on the first channel's sample with the second
  // channel's right after it.
  for (std::size_t i = 0; i < mono.pcm.size(); i += 2) {
    ASSERT_EQ(mono.pcm[i], mono.pcm[i + 1]) << i;
  }
}

TEST(DecoderFixtureTest, MissingReservoirGivesSilentFramesOfFullLength) {
  const testing::Decoded cut = DecodeFixture("cut_start.mp3");
  ASSERT_EQ(cut.pcm.size(), 11 * kFramePcmSamples);
  EXPECT_TRUE(IsSilent(cut.pcm.data(), kFramePcmSamples));
  EXPECT_FALSE(IsSilent(cut.pcm.data() + 2 * kFramePcmSamples, kFramePcmSamples));
}

TEST(DecoderFixtureTest, BufferSizeAndSourceChunksDoNotChangeTheOutput) {
  const std::vector<std::uint8_t> input = Fixture("vbr44.mp3");
  const testing::Decoded whole = testing::DecodeAll(input);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{4607}}) {
    EXPECT_EQ(testing::DecodeAll(input, chunk).pcm, whole.pcm) << chunk;
  }
  // A source that gives one byte per read.
  testing::TestBytes data{input, 0, 1};
  Error error;
  DecoderPtr decoder = CreateDecoder(testing::TestSource(&data), &error);
  ASSERT_NE(decoder, nullptr) << error.text;
  std::vector<std::uint8_t> buffer(3 * kPcmBytesPerFrame);
  std::vector<std::uint8_t> pcm;
  std::ptrdiff_t got;
  while ((got = ReadPcm(*decoder, buffer, &error)) > 0) {
    EXPECT_LE(static_cast<std::size_t>(got), kPcmBytesPerFrame);  // at most one frame per read
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(pcm.size(), 2 * whole.pcm.size());
  EXPECT_EQ(ReadPcm(*decoder, buffer, &error), 0);  // the end stays the end

  // Whole frames into a buffer at an odd address, which the decoder cannot decode into.
  testing::MemoryBytes memory{input, 0};
  decoder = CreateDecoder(testing::MemorySource(&memory), &error);
  ASSERT_NE(decoder, nullptr) << error.text;
  const std::span<std::uint8_t> odd = std::span(buffer).subspan(1, kPcmBytesPerFrame);
  pcm.clear();
  while ((got = ReadPcm(*decoder, odd, &error)) > 0)
    pcm.insert(pcm.end(), odd.begin(), odd.begin() + got);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(pcm.size(), 2 * whole.pcm.size());
  EXPECT_TRUE(
      std::equal(pcm.begin(), pcm.end(), reinterpret_cast<const std::uint8_t*>(whole.pcm.data())));
}

TEST(DecoderFixtureTest, ErrorRepeatsOnLaterReads) {
  const std::vector<std::uint8_t> input = Fixture("mpeg2_later.mp3");
  testing::MemoryBytes memory{input, 0};
  Error error;
  DecoderPtr decoder = CreateDecoder(testing::MemorySource(&memory), &error);
  ASSERT_NE(decoder, nullptr) << error.text;
  std::vector<std::uint8_t> buffer(kPcmBytesPerFrame);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(ReadPcm(*decoder, buffer, &error), static_cast<std::ptrdiff_t>(kPcmBytesPerFrame));
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    error = Error{};
    EXPECT_EQ(ReadPcm(*decoder, buffer, &error), -1);
    EXPECT_EQ(error, (Error{ErrorCode::kNotMpeg1,
                            "mp3: only MPEG version 1 (want 3; got 2) is supported"}));
  }
}

// The frequency of the left channel of interleaved stereo `pcm` over sample frames [first, last),
// from its rising zero crossings, each placed between the two samples around it.
double LeftFrequency(const std::vector<std::int16_t>& pcm, std::size_t first, std::size_t last,
                     int rate) {
  std::vector<double> crossings;
  for (std::size_t n = first; n + 1 < last; ++n) {
    const double a = pcm[2 * n];
    const double b = pcm[2 * (n + 1)];
    if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(n) + a / (a - b));
  }
  if (crossings.size() < 3) return 0;
  return static_cast<double>(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

struct Part {
  const char* fixture;
  int rate;
  double left_hz;  // the tone of its left channel, 0.3 s long (make_fixtures.sh)
};

std::vector<std::uint8_t> Joined(const std::vector<Part>& parts) {
  std::vector<std::uint8_t> bytes;
  for (const Part& part : parts) {
    const std::vector<std::uint8_t> file = Fixture(part.fixture);
    bytes.insert(bytes.end(), file.begin(), file.end());
  }
  return bytes;
}

const Part k44{"stereo44_cbr128.mp3", 44100, 440};
const Part k48{"stereo48_cbr128.mp3", 48000, 440};
const Part k32{"stereo32_cbr96.mp3", 32000, 330};

// Files at different rates joined end to end: the output stays at the first part's rate, each
// later part is heard at its own pitch and lasts as long as it does (its samples at the first
// rate, rounded up), and a part at the first rate is decoded as it is alone.
TEST(DecoderRateChangeTest, EachPartKeepsItsPitchAndLength) {
  const std::vector<std::vector<Part>> joins = {
      {k44, k48}, {k48, k44}, {k44, k32},           {k32, k44},
      {k48, k32}, {k32, k48}, {k44, k48, k32, k44}, {k48, k48, k44, k48},
  };
  for (const std::vector<Part>& parts : joins) {
    std::string label;
    for (const Part& part : parts) label += std::to_string(part.rate) + " ";
    const testing::Decoded joined = testing::DecodeAll(Joined(parts));
    ASSERT_TRUE(joined.created) << label;
    EXPECT_EQ(joined.error, Error{}) << label;
    const int rate = parts.front().rate;
    EXPECT_EQ(joined.sample_rate, rate) << label;
    std::size_t at = 0;  // sample frames of the output before the part
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      const testing::Decoded alone = DecodeFixture(part.fixture);
      const std::size_t frames = alone.pcm.size() / 2;
      const std::size_t length =
          part.rate == rate ? frames : (frames * rate + part.rate - 1) / part.rate;
      ASSERT_LE(2 * (at + length), joined.pcm.size()) << label << "part " << i;
      if (part.rate == rate) {
        // The first frame of a later part still holds the end of the part before it.
        const std::size_t from = i == 0 ? 0 : kFramePcmSamples;
        EXPECT_TRUE(std::equal(alone.pcm.begin() + from, alone.pcm.end(),
                               joined.pcm.begin() + 2 * at + from))
            << label << "part " << i << " differs from its decode alone";
      }
      // The tone, after the encoder's delay and the first frames, before the padding.
      const double hz = LeftFrequency(joined.pcm, at + rate / 10, at + rate * 28 / 100, rate);
      EXPECT_NEAR(hz, part.left_hz, part.left_hz * 0.005) << label << "part " << i;
      at += length;
    }
    EXPECT_EQ(joined.pcm.size(), 2 * at) << label;
  }
}

TEST(DecoderRateChangeTest, HowTheOutputIsTakenDoesNotChangeIt) {
  const std::vector<std::uint8_t> input = Joined({k44, k48, k32, k44});
  const testing::Decoded whole = testing::DecodeAll(input);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{4607}}) {
    EXPECT_EQ(testing::DecodeAll(input, chunk).pcm, whole.pcm) << chunk;
  }
  testing::MemoryBytes memory{input, 0};
  Error error;
  DecoderPtr decoder = CreateDecoder(testing::MemorySource(&memory), &error);
  ASSERT_NE(decoder, nullptr) << error.text;
  std::vector<std::uint8_t> buffer(3 * kPcmBytesPerFrame);
  std::ptrdiff_t got;
  while ((got = ReadPcm(*decoder, buffer, &error)) > 0) {
    EXPECT_LE(static_cast<std::size_t>(got), kPcmBytesPerFrame);  // at most one frame per read
  }
  EXPECT_EQ(got, 0);
}

// A failure inside a converted stretch comes after all the sound before it, converted.
TEST(DecoderRateChangeTest, AFailureComesAfterTheConvertedSound) {
  std::vector<std::uint8_t> input = Fixture(k44.fixture);
  const std::vector<std::uint8_t> later = Fixture("mpeg2_later.mp3");  // 3 frames at 48 kHz
  input.insert(input.end(), later.begin(), later.end());
  const testing::Decoded decoded = testing::DecodeAll(input);
  const std::size_t first_part = DecodeFixture(k44.fixture).pcm.size() / 2;
  EXPECT_EQ(decoded.error,
            (Error{ErrorCode::kNotMpeg1, "mp3: only MPEG version 1 (want 3; got 2) is supported"}));
  EXPECT_EQ(decoded.pcm.size(), 2 * (first_part + (3 * 1152 * 44100 + 47999) / 48000));

  testing::MemoryBytes memory{input, 0};
  Error error;
  DecoderPtr decoder = CreateDecoder(testing::MemorySource(&memory), &error);
  ASSERT_NE(decoder, nullptr) << error.text;
  std::vector<std::uint8_t> buffer(kPcmBytesPerFrame);
  std::ptrdiff_t got;
  while ((got = ReadPcm(*decoder, buffer, &error)) > 0) {
    EXPECT_EQ(error, Error{}) << "a read that gives sound leaves the error alone";
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, decoded.error);
  error = Error{};
  EXPECT_EQ(ReadPcm(*decoder, buffer, &error), -1);  // the failure stays
  EXPECT_EQ(error, decoded.error);
}

}  // namespace
}  // namespace mp3
