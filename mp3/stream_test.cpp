// The stream layer: tag skipping, the header search and its validity rules, and where read
// and seek failures surface.

#include "mp3/stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "mp3/byte_stream.h"
#include "mp3/test_source.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Word(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

// 48 kHz, 128 kbit/s, joint stereo, no check word: 384-byte frames.
constexpr std::uint32_t kGoodWord = 0xfffb9444;

struct Stream {
  explicit Stream(Bytes data, std::size_t per_read = 1 << 20) {
    test_bytes.bytes = std::move(data);
    test_bytes.max_per_read = per_read;
    InitByteStream(&stream, testing::TestSource(&test_bytes), buffer);
  }
  testing::TestBytes test_bytes;
  std::uint8_t buffer[4096];
  ByteStream stream;
  std::string error;
};

struct TagCase {
  const char* what;
  Bytes input;
  ReadStatus status;
  std::int64_t audio_start;  // position after the skip
};

TEST(SkipLeadingTagTest, SkipsId3v2AndTagBlocksOnly) {
  const Bytes audio = Word(kGoodWord);
  const std::vector<TagCase> cases = {
      {"no tag", audio, ReadStatus::kOk, 0},
      {"ID3v2, size 0x101", Concat({{'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, Bytes(257), audio}),
       ReadStatus::kOk, 267},
      // Top bits are not masked: 0xff 0xff 0xff 0xff is 0x1fffffff here, not 0x0fffffff.
      {"ID3v2 with top bits set, cut",
       Concat({{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x80}, Bytes(127)}), ReadStatus::kEnd, 0},
      {"ID3v2 with top bit set",
       Concat({{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x80}, Bytes(128), audio}), ReadStatus::kOk, 138},
      {"TAG block", Concat({{'T', 'A', 'G'}, Bytes(125), audio}), ReadStatus::kOk, 128},
      {"TAG block cut", Concat({{'T', 'A', 'G'}, Bytes(124)}), ReadStatus::kEnd, 0},
      {"ID3v2 header cut", {'I', 'D', '3', 4, 0, 0}, ReadStatus::kEnd, 0},
      {"two bytes", {'I', 'D'}, ReadStatus::kEnd, 0},
      {"empty", {}, ReadStatus::kEnd, 0},
  };
  for (const TagCase& c : cases) {
    for (std::size_t per_read : {std::size_t{1} << 20, std::size_t{1}}) {
      Stream s(c.input, per_read);
      EXPECT_EQ(SkipLeadingTag(s.stream, &s.error), c.status) << c.what << ", " << per_read;
      if (c.status != ReadStatus::kOk) continue;
      EXPECT_EQ(s.stream.position, c.audio_start) << c.what;
      FrameHeader header;
      ASSERT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kOk) << c.what;
      EXPECT_EQ(header.position, c.audio_start) << c.what;
    }
  }
}

TEST(FindHeaderTest, ValidityRules) {
  struct Case {
    std::uint32_t word;
    bool valid;
  };
  const std::vector<Case> cases = {
      {kGoodWord, true},   {0xfff39444, true},  // MPEG-2: found, refused later
      {0xffe39444, true},                       // MPEG-2.5
      {0xfffd9444, true},                       // Layer II
      {0xffeb9444, false},                      // version field 1
      {0xfff99444, false},                      // layer field 0
      {0xfffbf444, false},                      // bit-rate index 15
      {0xfffb9c44, false},                      // sample-rate index 3
      {0xfffb9446, false},                      // emphasis 2
      {0xfffb9447, true},                       // emphasis 3
      {0xffdb9444, false},                      // one sync bit clear
  };
  for (const Case& c : cases) {
    // A valid word is found where it is; an invalid one is slid over to the good word after it.
    Stream s(Concat({Word(c.word), Word(kGoodWord)}));
    FrameHeader header;
    ASSERT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kOk) << std::hex << c.word;
    EXPECT_EQ(header.position, c.valid ? 0 : 4) << std::hex << c.word;
    EXPECT_EQ(header.word, c.valid ? c.word : kGoodWord) << std::hex << c.word;
  }
}

TEST(FindHeaderTest, SlidesOverGarbageAndReportsFreeFormat) {
  Stream s(Concat({{0x00, 0x12, 0xff, 0xe0, 0x00}, Word(0xfffb0444), Word(kGoodWord)}));
  FrameHeader header;
  EXPECT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kError);
  EXPECT_EQ(s.error,
            "mp3: free bitrate format is not supported. Header word is 0xfffb0444 at position 5");

  Stream garbage_only(Bytes{0xff, 0xfb, 0x94});
  EXPECT_EQ(FindHeader(garbage_only.stream, 0, &header, &garbage_only.error), ReadStatus::kEnd);
  Stream no_header(Bytes(100, 0xff));
  EXPECT_EQ(FindHeader(no_header.stream, 0, &header, &no_header.error), ReadStatus::kEnd);
}

// A frame of kGoodWord's size (384 bytes) headed by `word`, its body zero.
Bytes Frame(std::uint32_t word) { return Concat({Word(word), Bytes(380, 0)}); }

TEST(FindHeaderTest, ReservedEmphasisContinuesTheStreamOnlyRightAfterAFrame) {
  const std::uint32_t emphasis2 = kGoodWord | 2;
  FrameHeader header;
  Stream continuing(Concat({Word(emphasis2), Word(kGoodWord)}));
  ASSERT_EQ(FindHeader(continuing.stream, kGoodWord, &header, &continuing.error), ReadStatus::kOk);
  EXPECT_EQ(header.position, 0);

  // No frame before it, another sample rate before it, or not where the frame before ended.
  for (std::uint32_t previous : {0u, 0xfffb9844u}) {
    Stream s(Concat({Word(emphasis2), Frame(kGoodWord)}));
    ASSERT_EQ(FindHeader(s.stream, previous, &header, &s.error), ReadStatus::kOk);
    EXPECT_EQ(header.position, 4) << std::hex << previous;
  }
  // Free format with emphasis 2 stays an invalid word to slide over.
  Stream free_format(Concat({Word(0xfffb0446), Frame(kGoodWord)}));
  ASSERT_EQ(FindHeader(free_format.stream, kGoodWord, &header, &free_format.error),
            ReadStatus::kOk);
  EXPECT_EQ(header.position, 4);
  Stream after_garbage(Concat({{0}, Word(emphasis2), Frame(kGoodWord)}));
  ASSERT_EQ(FindHeader(after_garbage.stream, kGoodWord, &header, &after_garbage.error),
            ReadStatus::kOk);
  EXPECT_EQ(header.position, 5);
}

// A 48 kHz stereo stream of real frames from the fixtures.
Bytes StereoFixture() {
  Bytes bytes;
  EXPECT_TRUE(
      testing::ReadFileBytes(std::string(MP3_TESTDATA_DIR) + "/mp3/stereo48_cbr128.mp3", &bytes));
  return bytes;
}

std::string CreateError(testing::TestBytes& data) {
  std::string error;
  const DecoderPtr decoder = CreateDecoder(testing::TestSource(&data), &error);
  EXPECT_EQ(decoder, nullptr);
  return error;
}

TEST(ReadFailureTest, TextDependsOnWhatWasBeingRead) {
  const std::string io = "read test.mp3: Input/output error";
  const Bytes stereo = StereoFixture();
  ASSERT_FALSE(stereo.empty());
  Bytes with_crc = stereo;
  with_crc[1] = 0xfa;  // the protection bit says a check word follows
  Bytes mono = stereo;
  mono[3] = 0xc4;  // mode 3

  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t fail_from;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tag", stereo, 0, io},
      {"header", stereo, 3, io},
      {"check word", with_crc, 5, "mp3: error at readCRC: " + io},
      {"side info", stereo, 10, "mp3: couldn't read sideinfo 32 bytes: " + io},
      {"mono side info", mono, 4, "mp3: couldn't read sideinfo 17 bytes: " + io},
      {"main data", stereo, 100, io},
      {"walk", stereo, 1000, io},
  };
  for (const Case& c : cases) {
    testing::TestBytes data{c.bytes, 0, 1 << 20, c.fail_from, false};
    EXPECT_EQ(CreateError(data), c.error) << c.what;
  }
}

TEST(ReadFailureTest, SeekFailureAtCreationPassesItsText) {
  testing::TestBytes data{StereoFixture(), 0, 1 << 20, SIZE_MAX, true};
  EXPECT_EQ(CreateError(data), "seek test.mp3: Illegal seek");
}

TEST(ReadFailureTest, EndInsideTheFirstFrameIsEof) {
  const Bytes stereo = StereoFixture();
  for (std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                           std::size_t{20}, std::size_t{383}}) {
    testing::TestBytes data{Bytes(stereo.begin(), stereo.begin() + static_cast<long>(size))};
    EXPECT_EQ(CreateError(data), "EOF") << size;
  }
}

// The walk over a stream large enough for its reads to grow to their largest, with each oddity
// placed deep inside it, read whole and in small pieces that cut frames apart.
TEST(WalkFramesTest, OdditiesDeepInALargeStreamAreMetAsInASmallOne) {
  constexpr std::size_t kFrameBytes = 384;  // kGoodWord's size
  constexpr std::size_t kFrames = 4000;     // about 1.5 MB
  const Bytes frame = Concat({Word(kGoodWord), Bytes(kFrameBytes - 4, 0)});
  const auto stream_with = [&](std::size_t at, const Bytes& change, std::size_t replace) {
    Bytes bytes;
    for (std::size_t i = 0; i < kFrames; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.erase(bytes.begin() + static_cast<long>(at),
                bytes.begin() + static_cast<long>(at + replace));
    bytes.insert(bytes.begin() + static_cast<long>(at), change.begin(), change.end());
    return bytes;
  };
  const std::size_t deep = 3500 * kFrameBytes;  // past the first megabyte
  const std::string free_format = "mp3: free bitrate format is not supported. Header word is ";
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;  // empty: the walk succeeds
  };
  const std::vector<Case> cases = {
      {"plain", stream_with(0, {}, 0), ""},
      {"garbage before a frame", stream_with(deep, {0x00, 0xff, 0xe0}, 0), ""},
      {"garbage near the first read's end", stream_with(170 * kFrameBytes, {0x12, 0x34}, 0), ""},
      {"reserved emphasis continuing", stream_with(deep, Word(kGoodWord | 2), 4), ""},
      {"cut last frame", stream_with(kFrames * kFrameBytes - 100, {}, 100), ""},
      {"free format", stream_with(deep, Word(0xfffb0444), 4),
       free_format + "0xfffb0444 at position " + std::to_string(deep)},
      // Inside junk, a free-format word counts only with another of its kind after it.
      {"lone free-format word in junk", stream_with(deep, {0x00, 0xff, 0xfb, 0x04, 0x44}, 0), ""},
      {"free-format stream after junk",
       stream_with(deep, Concat({{0x00}, Word(0xfffb0444), Bytes(200), Word(0xfffb0644)}), 0),
       free_format + "0xfffb0444 at position " + std::to_string(deep + 1)},
  };
  for (const std::size_t per_read : {std::size_t{1} << 20, std::size_t{1000}}) {
    for (const Case& c : cases) {
      Stream s(c.bytes, per_read);
      std::int64_t data_end = 0;
      const bool walked = WalkFrames(s.stream, 777, &data_end, &s.error);
      EXPECT_EQ(walked, c.error.empty()) << c.what << ", reads of " << per_read;
      EXPECT_EQ(s.error, c.error) << c.what << ", reads of " << per_read;
      if (walked) {
        EXPECT_EQ(s.test_bytes.position, 777u) << c.what;  // back where it was asked to resume
        EXPECT_EQ(data_end, static_cast<std::int64_t>(c.bytes.size())) << c.what;
      }
    }
  }
  Stream s(stream_with(0, {}, 0));
  s.test_bytes.fail_reads_from = deep;
  std::int64_t data_end = 0;
  EXPECT_FALSE(WalkFrames(s.stream, 0, &data_end, &s.error));
  EXPECT_EQ(s.error, "read test.mp3: Input/output error");
}

// Frame sizes of every version and layer, as the walk steps by them.
TEST(FrameSizeTest, ByVersionLayerBitRateSampleRateAndPadding) {
  struct Case {
    int version, layer, bitrate_index, rate_index, padding, size;
  };
  const Case cases[] = {
      {3, 1, 9, 0, 0, 417},    // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
      {3, 1, 9, 0, 1, 418},    //   with its padding byte
      {3, 1, 9, 1, 0, 384},    //   48 kHz
      {3, 1, 14, 2, 0, 1440},  //   320 kbit/s, 32 kHz
      {3, 1, 1, 0, 1, 105},    //   32 kbit/s, 44.1 kHz, padded
      {2, 1, 8, 1, 0, 192},    // MPEG-2 Layer III, 64 kbit/s, 24 kHz
      {0, 1, 1, 2, 0, 72},     // MPEG-2.5 Layer III, 8 kbit/s, 8 kHz
      {3, 3, 1, 0, 1, 36},     // MPEG-1 Layer I, 32 kbit/s, 44.1 kHz, padded by a 4-byte slot
      {3, 2, 14, 1, 0, 1152},  // MPEG-1 Layer II, 384 kbit/s, 48 kHz
      {3, 1, 0, 0, 0, 0},      // free format
  };
  for (const Case& c : cases) {
    const std::uint32_t word = 0xffe10000u | std::uint32_t(c.version) << 19 |
                               std::uint32_t(c.layer) << 17 | std::uint32_t(c.bitrate_index) << 12 |
                               std::uint32_t(c.rate_index) << 10 | std::uint32_t(c.padding) << 9;
    EXPECT_EQ(FrameSize(word), c.size) << std::hex << word;
  }
}
}  // namespace
}  // namespace mp3
