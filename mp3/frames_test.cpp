// The frame layer: tag skipping, the header search and its validity rules, and where read
// and seek failures surface.

#include "mp3/frames.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <sstream>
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

// A frame of kGoodWord's size (384 bytes) headed by `word`, its body zero.
Bytes Frame(std::uint32_t word) { return Concat({Word(word), Bytes(380, 0)}); }

// `count` frames of the size that `word` gives, each headed by it, their bodies zero.
Bytes Frames(std::uint32_t word, std::size_t count) {
  Bytes frames;
  for (std::size_t i = 0; i < count; ++i) {
    frames = Concat({frames, Word(word), Bytes(static_cast<std::size_t>(FrameSize(word)) - 4, 0)});
  }
  return frames;
}

struct Stream {
  explicit Stream(Bytes data, std::size_t per_read = 1 << 20) {
    test_bytes.bytes = std::move(data);
    test_bytes.max_per_read = per_read;
    InitByteStream(&stream, testing::TestSource(&test_bytes), buffer);
  }
  testing::TestBytes test_bytes;
  std::uint8_t buffer[4096];
  ByteStream stream;
  Error error;
};

// Where the header that FindHeader took began: it consumes the header's word.
std::int64_t TakenHeaderAt(const ByteStream& stream) { return stream.position - 4; }

struct TagCase {
  const char* what;
  Bytes input;
  ReadStatus status;
  std::int64_t audio_start;  // position after the skip
};

TEST(SkipLeadingTagTest, SkipsId3v2AndTagBlocksOnly) {
  const Bytes audio = Frame(kGoodWord);
  const Bytes id3 = Concat({{'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, Bytes(257)});
  const Bytes tag_block = Concat({{'T', 'A', 'G'}, Bytes(125)});
  const std::vector<TagCase> cases = {
      {"no tag", audio, ReadStatus::kOk, 0},
      {"ID3v2, size 0x101", Concat({id3, audio}), ReadStatus::kOk, 267},
      // Further tags are skipped by their sizes; the first one's size is read unmasked.
      {"two ID3v2 tags", Concat({id3, id3, audio}), ReadStatus::kOk, 534},
      {"ID3v2 with top bit set, then a tag",
       Concat({{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x80}, Bytes(128), id3, tag_block, audio}),
       ReadStatus::kOk, 138 + 267 + 128},
      {"three tags, the last with a footer",
       Concat({tag_block,
               id3,
               {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 2},
               Bytes(2),
               {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 2},
               audio}),
       ReadStatus::kOk, 128 + 267 + 22},
      {"a second tag cut", Concat({id3, {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, Bytes(100)}),
       ReadStatus::kEnd, 0},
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
      EXPECT_EQ(TakenHeaderAt(s.stream), c.audio_start) << c.what;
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
    // A valid word heading two frames is found where it is; an invalid one is slid over to the
    // good frame after it.
    Stream s(c.valid ? Frames(c.word, 2) : Concat({Word(c.word), Frame(kGoodWord)}));
    FrameHeader header;
    ASSERT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kOk) << std::hex << c.word;
    EXPECT_EQ(TakenHeaderAt(s.stream), c.valid ? 0 : 4) << std::hex << c.word;
    EXPECT_EQ(header.word, c.valid ? c.word : kGoodWord) << std::hex << c.word;
  }
}

TEST(FindHeaderTest, SlidesOverGarbageAndReportsFreeFormat) {
  // A free-format stream: its headers repeat at one size, a padded frame a byte longer.
  const Bytes garbage = {0x00, 0x12, 0xff, 0xe0, 0x00};
  const Bytes free_frame = Concat({Word(0xfffb0444), Bytes(413)});
  const Bytes padded_free_frame = Concat({Word(0xfffb0644), Bytes(414)});
  // Two frames, then the end of the data, a tag, or a third.
  for (const Bytes& after : {Bytes{}, Concat({{'T', 'A', 'G'}, Bytes(125)}), free_frame}) {
    Stream s(Concat({garbage, free_frame, padded_free_frame, after}));
    FrameHeader header;
    EXPECT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kError) << after.size();
    EXPECT_EQ(s.error,
              (Error{ErrorCode::kFreeFormat,
                     "mp3: free bitrate format is not supported. Header word is 0xfffb0444 at "
                     "position 5"}));
  }
  // Free-format words that do not repeat at one distance are slid over as any word that heads
  // no frame: a lone one, and two whose distance the next does not repeat.
  for (const Bytes& words : {free_frame, Concat({free_frame, free_frame, Bytes(7)})}) {
    Stream s(Concat({garbage, words, Frame(kGoodWord)}));
    FrameHeader header;
    ASSERT_EQ(FindHeader(s.stream, 0, &header, &s.error), ReadStatus::kOk) << words.size();
    EXPECT_EQ(TakenHeaderAt(s.stream), static_cast<std::int64_t>(garbage.size() + words.size()));
  }
  FrameHeader header;

  Stream garbage_only(Bytes{0xff, 0xfb, 0x94});
  EXPECT_EQ(FindHeader(garbage_only.stream, 0, &header, &garbage_only.error), ReadStatus::kEnd);
  Stream no_header(Bytes(100, 0xff));
  EXPECT_EQ(FindHeader(no_header.stream, 0, &header, &no_header.error), ReadStatus::kEnd);
}

TEST(FindHeaderTest, ReservedEmphasisContinuesTheStreamOnlyRightAfterAFrame) {
  const std::uint32_t emphasis2 = kGoodWord | 2;
  FrameHeader header;
  Stream continuing(Concat({Word(emphasis2), Word(kGoodWord)}));
  ASSERT_EQ(FindHeader(continuing.stream, kGoodWord, &header, &continuing.error), ReadStatus::kOk);
  EXPECT_EQ(TakenHeaderAt(continuing.stream), 0);

  // No frame before it, another sample rate before it, or not where the frame before ended.
  for (std::uint32_t previous : {0u, 0xfffb9844u}) {
    Stream s(Concat({Word(emphasis2), Frame(kGoodWord)}));
    ASSERT_EQ(FindHeader(s.stream, previous, &header, &s.error), ReadStatus::kOk);
    EXPECT_EQ(TakenHeaderAt(s.stream), 4) << std::hex << previous;
  }
  // Free format with emphasis 2 stays an invalid word to slide over.
  Stream free_format(Concat({Word(0xfffb0446), Frame(kGoodWord)}));
  ASSERT_EQ(FindHeader(free_format.stream, kGoodWord, &header, &free_format.error),
            ReadStatus::kOk);
  EXPECT_EQ(TakenHeaderAt(free_format.stream), 4);
  Stream after_garbage(Concat({{0}, Word(emphasis2), Frame(kGoodWord)}));
  ASSERT_EQ(FindHeader(after_garbage.stream, kGoodWord, &header, &after_garbage.error),
            ReadStatus::kOk);
  EXPECT_EQ(TakenHeaderAt(after_garbage.stream), 5);
}

// A 48 kHz stereo stream of real frames from the fixtures.
Bytes StereoFixture() {
  Bytes bytes;
  EXPECT_TRUE(
      testing::ReadFileBytes(std::string(MP3_TESTDATA_DIR) + "/mp3/stereo48_cbr128.mp3", &bytes));
  return bytes;
}

Error CreateError(testing::TestBytes& data) {
  Error error;
  const DecoderPtr decoder = CreateDecoder(testing::TestSource(&data), &error);
  EXPECT_EQ(decoder, nullptr);
  return error;
}

TEST(ReadFailureTest, TextDependsOnWhatWasBeingRead) {
  const std::string io = "read test.mp3: Input/output error";
  const Error read_failed{ErrorCode::kReadFailed, io};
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
    Error error;
  };
  const std::vector<Case> cases = {
      {"tag", stereo, 0, read_failed},
      {"header", stereo, 3, read_failed},
      {"check word", with_crc, 5, {ErrorCode::kCrcUnreadable, "mp3: error at readCRC: " + io}},
      {"side info",
       stereo,
       10,
       {ErrorCode::kSideInfoUnreadable, "mp3: couldn't read sideinfo 32 bytes: " + io}},
      {"mono side info",
       mono,
       4,
       {ErrorCode::kSideInfoUnreadable, "mp3: couldn't read sideinfo 17 bytes: " + io}},
      {"main data", stereo, 100, read_failed},
      {"walk", stereo, 1000, read_failed},
  };
  for (const Case& c : cases) {
    testing::TestBytes data{c.bytes, 0, 1 << 20, c.fail_from, false};
    EXPECT_EQ(CreateError(data), c.error) << c.what;
  }
}

TEST(ReadFailureTest, SeekFailureAtCreationPassesItsText) {
  testing::TestBytes data{StereoFixture(), 0, 1 << 20, SIZE_MAX, true};
  EXPECT_EQ(CreateError(data), (Error{ErrorCode::kSeekFailed, "seek test.mp3: Illegal seek"}));
}

TEST(ReadFailureTest, EndInsideTheFirstFrameIsEof) {
  const Bytes stereo = StereoFixture();
  for (std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                           std::size_t{20}, std::size_t{383}}) {
    testing::TestBytes data{Bytes(stereo.begin(), stereo.begin() + static_cast<long>(size))};
    EXPECT_EQ(CreateError(data), (Error{ErrorCode::kNoFrame, "EOF"})) << size;
  }
}

// The walk over a stream large enough for its reads to grow to their largest, with each oddity
// placed deep inside it, read whole and in small pieces that cut frames apart.
TEST(WalkFramesTest, OdditiesDeepInALargeStreamAreMetAsInASmallOne) {
  constexpr std::size_t kFrameSize = 384;  // kGoodWord's size
  constexpr std::size_t kFrames = 4000;    // about 1.5 MB
  const Bytes frame = Concat({Word(kGoodWord), Bytes(kFrameSize - 4, 0)});
  const auto stream_with = [&](std::size_t at, const Bytes& change, std::size_t replace) {
    Bytes bytes;
    for (std::size_t i = 0; i < kFrames; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.erase(bytes.begin() + static_cast<long>(at),
                bytes.begin() + static_cast<long>(at + replace));
    bytes.insert(bytes.begin() + static_cast<long>(at), change.begin(), change.end());
    return bytes;
  };
  const std::size_t deep = 3500 * kFrameSize;  // past the first megabyte
  const auto free_format = [](std::size_t position) {
    return Error{ErrorCode::kFreeFormat,
                 "mp3: free bitrate format is not supported. Header word is 0xfffb0444 at "
                 "position " +
                     std::to_string(position)};
  };
  struct Case {
    const char* what;
    Bytes bytes;
    Error error;  // kNone: the walk succeeds
  };
  const std::vector<Case> cases = {
      {"plain", stream_with(0, {}, 0), {}},
      {"garbage before a frame", stream_with(deep, {0x00, 0xff, 0xe0}, 0), {}},
      {"garbage near the first read's end", stream_with(170 * kFrameSize, {0x12, 0x34}, 0), {}},
      {"reserved emphasis continuing", stream_with(deep, Word(kGoodWord | 2), 4), {}},
      {"cut last frame", stream_with(kFrames * kFrameSize - 100, {}, 100), {}},
      // One header whose bit-rate field was damaged to 0 is skipped as junk; free-format
      // frames that repeat are refused.
      {"one free-format header", stream_with(deep, Word(0xfffb0444), 4), {}},
      {"free-format frames",
       stream_with(deep, Concat({Word(0xfffb0444), Bytes(kFrameSize - 4, 0), Word(0xfffb0444)}),
                   kFrameSize + 4),
       free_format(deep)},
      // Inside junk, a free-format word counts only with another of its kind after it.
      {"lone free-format word in junk", stream_with(deep, {0x00, 0xff, 0xfb, 0x04, 0x44}, 0), {}},
      {"free-format stream after junk",
       stream_with(deep, Concat({{0x00}, Word(0xfffb0444), Bytes(200), Word(0xfffb0644)}), 0),
       free_format(deep + 1)},
  };
  for (const std::size_t per_read : {std::size_t{1} << 20, std::size_t{1000}}) {
    for (const Case& c : cases) {
      Stream s(c.bytes, per_read);
      std::int64_t data_end = 0;
      const bool walked = WalkFrames(s.stream, 777, &data_end, &s.error);
      EXPECT_EQ(walked, c.error.code == ErrorCode::kNone) << c.what << ", reads of " << per_read;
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
  EXPECT_EQ(s.error, (Error{ErrorCode::kReadFailed, "read test.mp3: Input/output error"}));
}

// What lies between the frames of real streams: tags, junk and a zero-filled tail. Each stream
// must decode to the PCM of the same frames without what lies between them. The decoder keeps
// only the frames' main data for later frames, so the bytes between frames cannot change a
// frame's sound: equality is exact, frame for frame.

Bytes FixtureBytes(const std::string& name) {
  Bytes bytes;
  EXPECT_TRUE(testing::ReadFileBytes(std::string(MP3_TESTDATA_DIR) + "/" + name, &bytes)) << name;
  return bytes;
}

// The frames of a stream without a leading tag, split by their headers' sizes.
std::vector<Bytes> SplitFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const auto size = static_cast<std::size_t>(FrameSize(BigEndianWord(&stream[at])));
    if (size == 0 || at + size > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(at + size));
    at += size;
  }
  return frames;
}

// An ID3v2.3 tag with one picture frame of `art`; `footer` adds an ID3v2.4 footer.
Bytes Id3Tag(const Bytes& art, bool footer = false) {
  const Bytes frame =
      Concat({{'A', 'P', 'I', 'C'}, Word(static_cast<std::uint32_t>(art.size())), {0, 0}, art});
  const std::size_t size = frame.size();
  const Bytes size_bytes = {static_cast<std::uint8_t>((size >> 21) & 0x7f),
                            static_cast<std::uint8_t>((size >> 14) & 0x7f),
                            static_cast<std::uint8_t>((size >> 7) & 0x7f),
                            static_cast<std::uint8_t>(size & 0x7f)};
  const std::uint8_t version = footer ? 4 : 3;
  const std::uint8_t flags = footer ? 0x10 : 0;
  Bytes tag = Concat({{'I', 'D', '3', version, 0, flags}, size_bytes, frame});
  if (footer) tag = Concat({tag, {'3', 'D', 'I', version, 0, flags}, size_bytes});
  return tag;
}

// Cover art whose bytes hold copies of `header` one frame size apart, so that a search through
// it finds headers that each confirm the one before.
Bytes HeaderLikeArt(std::uint32_t header, std::size_t frames) {
  const auto size = static_cast<std::size_t>(FrameSize(header));
  Bytes art = {0xff, 0xd8, 0xff, 0xe0};  // a JPEG's start
  for (std::size_t i = 0; i < frames; ++i) {
    art = Concat({art, Word(header), Bytes(size - 4, 0x55)});
  }
  return art;
}

void ExpectSameFrames(const testing::Decoded& got, const testing::Decoded& want,
                      const std::string& what) {
  EXPECT_TRUE(got.created) << what << ": " << got.error.text;
  EXPECT_EQ(got.error, Error{}) << what;
  EXPECT_EQ(got.pcm.size(), want.pcm.size()) << what;
  EXPECT_TRUE(got.pcm == want.pcm) << what;
}

TEST(BetweenFramesTest, TagsOfJoinedFilesAreSkippedBySize) {
  const Bytes a = FixtureBytes("mp3/stereo48_cbr128.mp3");
  const Bytes b = FixtureBytes("mp3/stereo44_cbr128.mp3");
  const std::uint32_t header_a = BigEndianWord(a.data());
  const Bytes art = HeaderLikeArt(header_a, 8);
  const Bytes tag_block = Concat({{'T', 'A', 'G'}, Bytes(124, ' '), {0xff}});  // genre 255
  const testing::Decoded plain_a = testing::DecodeAll(a);
  const testing::Decoded joined = testing::DecodeAll(Concat({a, a}));
  ASSERT_EQ(joined.pcm.size(), 2 * plain_a.pcm.size());
  struct Case {
    const char* what;
    Bytes stream;
    testing::Decoded want;
  };
  const std::vector<Case> cases = {
      {"cat a.mp3 a.mp3, each with cover art", Concat({Id3Tag(art), a, Id3Tag(art), a}), joined},
      {"a TAG block, then a tag with cover art",
       Concat({Id3Tag(art), a, tag_block, Id3Tag(art), a, tag_block}), joined},
      {"a tag with a footer", Concat({a, Id3Tag(art, true), a}), joined},
      {"cover art at the end", Concat({a, Id3Tag(art)}), plain_a},
      {"44.1 kHz after 48 kHz: the first rate stays", Concat({Id3Tag(art), a, Id3Tag(art), b}),
       testing::DecodeAll(Concat({a, b}))},
  };
  for (const Case& c : cases) {
    ExpectSameFrames(testing::DecodeAll(c.stream), c.want, c.what);
    // And through a source of small reads, which splits the tags and frames across reads.
    testing::TestBytes small{c.stream, 0, 100};
    ExpectSameFrames(testing::DecodeAll(testing::TestSource(&small)), c.want,
                     std::string(c.what) + ", in reads of 100 bytes");
  }
}

// Junk of 16 to 256 random bytes after random frames, from fixed seeds. Half the gaps between
// single frames hold a copy of the stream's header word with random bytes after it, which a
// search must not take. After every frame the junk is random alone: a frame that junk follows
// is taken on its header and side information, and a copy of the stream's header there passes
// that test as often as random bytes make plausible side information (about 1 in 100).
TEST(BetweenFramesTest, RandomJunkAfterFramesIsPlayedThrough) {
  const Bytes demo = FixtureBytes("demo/renderSound.mp3");
  const std::vector<Bytes> frames = SplitFrames(demo);
  ASSERT_GT(frames.size(), 100u);
  const testing::Decoded clean = testing::DecodeAll(demo);
  ASSERT_EQ(clean.error, Error{});
  const std::uint32_t header = BigEndianWord(demo.data());
  struct Case {
    const char* what;
    unsigned gaps;  // 0: after every frame
    unsigned seeds;
    bool header_copies;
  };
  const Case cases[] = {
      {"one gap", 1, 60, true}, {"ten gaps", 10, 20, true}, {"after every frame", 0, 8, false}};
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= c.seeds; ++seed) {
      std::mt19937 random(seed);
      std::vector<bool> junk_after(frames.size(), c.gaps == 0);
      for (unsigned i = 0; i < c.gaps; ++i) junk_after[random() % (frames.size() - 1)] = true;
      // The first frame is taken only when the next two follow it.
      junk_after[0] = junk_after[1] = false;
      Bytes stream;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        stream.insert(stream.end(), frames[f].begin(), frames[f].end());
        if (!junk_after[f]) continue;
        Bytes junk(16 + random() % 241);
        for (std::uint8_t& byte : junk) byte = static_cast<std::uint8_t>(random());
        if (c.header_copies && random() % 2 == 0) {
          const std::size_t at = 1 + random() % (junk.size() - 4);
          const Bytes word = Word(header);
          std::copy(word.begin(), word.end(), junk.begin() + static_cast<long>(at));
        }
        stream.insert(stream.end(), junk.begin(), junk.end());
      }
      ExpectSameFrames(testing::DecodeAll(stream), clean,
                       std::string(c.what) + ", seed " + std::to_string(seed));
    }
  }
}

TEST(BetweenFramesTest, ZeroFilledTailEndsCleanly) {
  const Bytes a = FixtureBytes("mp3/stereo48_cbr128.mp3");
  const testing::Decoded plain = testing::DecodeAll(a);
  for (std::size_t zeros :
       {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5000}, std::size_t{3} << 20}) {
    ExpectSameFrames(testing::DecodeAll(Concat({a, Bytes(zeros, 0)})), plain,
                     std::to_string(zeros) + " zeros");
  }
}

// The data shrinks after the decoder was created, as a file cut while it is played.
TEST(BetweenFramesTest, DataCutWhileDecodingIsAFailure) {
  const Bytes demo = FixtureBytes("demo/renderSound.mp3");
  const std::size_t frame = static_cast<std::size_t>(FrameSize(BigEndianWord(demo.data())));
  const auto cut_at = [&](std::size_t at) {
    return Error{ErrorCode::kDataCut, "read test.mp3: the file ended at byte " +
                                          std::to_string(at) + ", before its end at byte " +
                                          std::to_string(demo.size())};
  };
  struct Case {
    const char* what;
    std::size_t keep;  // bytes left once the first frame was decoded; SIZE_MAX: all
    Bytes appended;
    Error error;
  };
  const std::vector<Case> cases = {
      {"cut inside a frame", 40 * frame + 100, {}, cut_at(40 * frame + 100)},
      {"cut between frames", 40 * frame, {}, cut_at(40 * frame)},
      {"whole", SIZE_MAX, {}, {}},
      {"grown by zeros", SIZE_MAX, Bytes(1000, 0), {}},
  };
  for (const Case& c : cases) {
    testing::TestBytes data{demo};
    Error error;
    const DecoderPtr decoder = CreateDecoder(testing::TestSource(&data), &error);
    ASSERT_NE(decoder, nullptr) << error.text;
    std::vector<std::uint8_t> pcm(kPcmBytesPerFrame);
    ASSERT_EQ(ReadPcm(*decoder, pcm, &error), static_cast<std::ptrdiff_t>(kPcmBytesPerFrame));
    if (c.keep != SIZE_MAX) data.bytes.resize(c.keep);
    data.bytes.insert(data.bytes.end(), c.appended.begin(), c.appended.end());
    std::ptrdiff_t got;
    std::size_t frames = 1;
    while ((got = ReadPcm(*decoder, pcm, &error)) > 0) ++frames;
    const bool fails = c.error.code != ErrorCode::kNone;
    EXPECT_EQ(got, fails ? -1 : 0) << c.what;
    if (fails) {
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_EQ(ReadPcm(*decoder, pcm, &error), -1) << c.what;  // the failure stays
    }
    if (c.keep != SIZE_MAX) {
      EXPECT_GE(frames, c.keep / frame - 2) << c.what;  // played up to the cut
    }
  }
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
// The first frame of files whose start was cut, as stream rips, `dd skip=`, split files and
// resumed downloads give: the search starts inside a frame's data, where words that look like
// headers of every layer lie. At each cut the decoder must start at the first real frame whose
// header lies after the cut and play every frame from there, and the sound must be the whole
// file's once the decoder's state has filled again.

// Interleaved samples per frame, and the frames after a cut or a damaged header whose sound
// may differ from the whole file's: their main data reaches back past what was lost, and the
// overlap and synthesis state take two frames to fill again.
constexpr std::size_t kFramePcmSamples = kPcmBytesPerFrame / 2;
constexpr std::size_t kFramesToSettle = 4;

TEST(FirstFrameTest, EveryStartCutPlaysFromTheNextRealFrame) {
  for (const char* fixture :
       {"mp3/music44_cbr192.mp3", "mp3/music44_vbr.mp3", "demo/renderSound.mp3"}) {
    const Bytes file = FixtureBytes(fixture);
    const std::vector<Bytes> frames = SplitFrames(file);
    ASSERT_GT(frames.size(), 50u) << fixture;
    const testing::Decoded whole = testing::DecodeAll(file);
    ASSERT_EQ(whole.pcm.size(), frames.size() * kFramePcmSamples) << fixture;
    std::mt19937 random(29);
    for (unsigned seed = 1; seed <= 60; ++seed) {
      const std::size_t cut = 1 + random() % (file.size() * 3 / 4);
      // The frames whose headers lie at or after the cut.
      std::size_t frames_after = frames.size();
      for (std::size_t f = 0, start = 0; f < frames.size() && start < cut; ++f) {
        start += frames[f].size();
        frames_after = frames.size() - f - 1;
      }
      const std::string what = std::string(fixture) + " cut at " + std::to_string(cut);
      const testing::Decoded decoded =
          testing::DecodeAll(Bytes(file.begin() + static_cast<long>(cut), file.end()));
      ASSERT_TRUE(decoded.created) << what << ": " << decoded.error.text;
      EXPECT_EQ(decoded.error, Error{}) << what;
      ASSERT_EQ(decoded.pcm.size(), frames_after * kFramePcmSamples) << what;
      if (frames_after <= kFramesToSettle) continue;
      const auto settled = static_cast<long>((frames_after - kFramesToSettle) * kFramePcmSamples);
      EXPECT_TRUE(
          std::equal(decoded.pcm.end() - settled, decoded.pcm.end(), whole.pcm.end() - settled))
          << what;
    }
  }
}

// Two ID3v2 tags at the start, the second with UTF-16 text (its byte-order marks ff fe look
// like Layer I headers) or a JPEG-like cover (its comment markers ff fe 00 10 like free-format
// Layer I headers, with MPEG-1 Layer III look-alikes among them). The sound is that of the
// audio after the tags: skipped by their sizes, or searched through where the second tag is
// not whole or its size not well formed.
TEST(FirstFrameTest, TagsAtTheStartAreSkippedOrSearchedThrough) {
  const auto tag_size = [](const Bytes& bytes, std::size_t at) {
    return 10 + (std::size_t{bytes[at + 6]} << 21 | std::size_t{bytes[at + 7]} << 14 |
                 std::size_t{bytes[at + 8]} << 7 | std::size_t{bytes[at + 9]});
  };
  const auto part = [](const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
  };
  for (const char* fixture : {"mp3/two_tags_utf16.mp3", "mp3/two_tags_cover.mp3"}) {
    const Bytes file = FixtureBytes(fixture);
    ASSERT_GT(file.size(), 100u) << fixture;
    const std::size_t first = tag_size(file, 0);
    const std::size_t second = first + tag_size(file, first);
    ASSERT_EQ(part(file, first, first + 3), (Bytes{'I', 'D', '3'})) << fixture;
    const Bytes first_tag = part(file, 0, first);
    const Bytes second_tag = part(file, first, second);
    const Bytes audio = part(file, second, file.size());
    Bytes ill_formed = file;
    ill_formed[first + 6] |= 0x80;
    const testing::Decoded want = testing::DecodeAll(audio);
    ASSERT_EQ(want.error, Error{}) << fixture;
    ASSERT_EQ(want.pcm.size(), 14 * kFramePcmSamples) << fixture;
    struct Case {
      const char* what;
      Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"as made", file},
        {"the second tag alone", Concat({second_tag, audio})},
        {"three tags", Concat({first_tag, second_tag, second_tag, audio})},
        {"the second tag's size ill-formed", ill_formed},
        {"the second tag without its header",
         Concat({first_tag, part(second_tag, 10, second_tag.size()), audio})},
    };
    for (const Case& c : cases) {
      ExpectSameFrames(testing::DecodeAll(c.bytes), want, std::string(fixture) + ", " + c.what);
    }
  }
}

// One damaged header among good frames is skipped as junk, whatever its damage, and the frames
// around it play; the reserved emphasis alone plays no part in decoding, and its frame plays.
// Headers that all carry the damage are the stream's, refused as before.
TEST(DamagedHeaderTest, OneDamagedHeaderIsSkipped) {
  const Bytes file = FixtureBytes("mp3/music44_cbr192.mp3");
  const std::vector<Bytes> frames = SplitFrames(file);
  ASSERT_EQ(frames.size(), 79u);
  const testing::Decoded whole = testing::DecodeAll(file);
  ASSERT_EQ(whole.error, Error{});
  std::vector<std::size_t> starts;
  for (std::size_t f = 0, at = 0; f < frames.size(); at += frames[f].size(), ++f) {
    starts.push_back(at);
  }
  const auto damaged = [&](std::uint32_t clear, std::uint32_t set, std::size_t from,
                           std::size_t to) {
    Bytes bytes = file;
    for (std::size_t f = from; f < to; ++f) {
      const Bytes word = Word((BigEndianWord(&bytes[starts[f]]) & ~clear) | set);
      std::copy(word.begin(), word.end(), bytes.begin() + static_cast<long>(starts[f]));
    }
    return bytes;
  };
  struct Kind {
    const char* what;
    std::uint32_t clear, set;
    bool skipped;
  };
  const Kind kinds[] = {
      {"bit-rate index 0", 0xf000, 0x0000, true},
      {"layer II", 0x60000, 0x40000, true},
      {"MPEG-2", 0x80000, 0x00000, true},
      {"bit-rate index 15", 0xf000, 0xf000, true},
      {"sample-rate index 3", 0xc00, 0xc00, true},
      {"48 kHz", 0xc00, 0x400, true},
      {"emphasis 2", 0x3, 0x2, false},
  };
  // Where the damage lies, and the frames lost with a skipped header: the first frame is taken
  // only when the next two follow it, so that damage in one of the first three headers loses
  // the frames before it too.
  struct Place {
    std::size_t frame, lost;
  };
  const Place places[] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {40, 1}, {78, 1}};
  for (const Kind& kind : kinds) {
    for (const Place& place : places) {
      const std::size_t at = place.frame;
      const std::string what = std::string(kind.what) + " in frame " + std::to_string(at);
      const testing::Decoded decoded =
          testing::DecodeAll(damaged(kind.clear, kind.set, at, at + 1));
      ASSERT_TRUE(decoded.created) << what << ": " << decoded.error.text;
      EXPECT_EQ(decoded.error, Error{}) << what;
      // The reserved emphasis plays where a frame ended; a first header with it is no header.
      const std::size_t lost = kind.skipped ? place.lost : (at == 0 ? 1 : 0);
      ASSERT_EQ(decoded.pcm.size(), (frames.size() - lost) * kFramePcmSamples) << what;
      // The frames before the damage as they were, and those after it once settled.
      const auto before = static_cast<long>((lost > 0 ? at + 1 - lost : at) * kFramePcmSamples);
      EXPECT_TRUE(std::equal(decoded.pcm.begin(), decoded.pcm.begin() + before, whole.pcm.begin()))
          << what;
      const std::size_t settled_from = std::min(at + 1 + kFramesToSettle, frames.size());
      const auto after = static_cast<long>((frames.size() - settled_from) * kFramePcmSamples);
      EXPECT_TRUE(std::equal(decoded.pcm.end() - after, decoded.pcm.end(), whole.pcm.end() - after))
          << what;
    }
  }
  // Every header so: free format is refused where it begins; a reserved emphasis in every
  // header leaves no header to find.
  const Bytes all_free = damaged(0xf000, 0, 0, frames.size());
  std::ostringstream word;
  word << std::hex << std::setw(8) << std::setfill('0') << BigEndianWord(all_free.data());
  EXPECT_EQ(testing::DecodeAll(all_free).error,
            (Error{ErrorCode::kFreeFormat,
                   "mp3: free bitrate format is not supported. Header "
                   "word is 0x" +
                       word.str() + " at position 0"}));
  EXPECT_EQ(testing::DecodeAll(damaged(0x3, 0x2, 0, frames.size())).error,
            (Error{ErrorCode::kNoFrame, "EOF"}));
}

// Files of a frame or two, and what may end them: the end of the data, a few stray bytes, or a
// zero-filled tail end a first frame as well as the next frame's header does.
TEST(FirstFrameTest, ShortFilesEndedByTheirData) {
  const Bytes stereo = FixtureBytes("mp3/stereo48_cbr128.mp3");
  const Bytes free_format = FixtureBytes("mp3/freeformat.mp3");
  const Bytes mpeg2 = FixtureBytes("mp3/mpeg2_24khz.mp3");
  const auto first_frames = [](const Bytes& bytes, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
      end += static_cast<std::size_t>(FrameSize(BigEndianWord(&bytes[end])));
    }
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(end));
  };
  const Bytes one = first_frames(stereo, 1);
  const Bytes two = first_frames(stereo, 2);
  // The first free-format frames of the fixture are 417 bytes long, unpadded.
  const Bytes free_one(free_format.begin(), free_format.begin() + 417);
  const Bytes free_two(free_format.begin(), free_format.begin() + 834);
  const Error no_frame{ErrorCode::kNoFrame, "EOF"};
  struct Case {
    const char* what;
    Bytes bytes;
    Error error;
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {"one frame", one, {}, 1},
      {"one frame and 3 stray bytes", Concat({one, {'\n', '\n', '\n'}}), {}, 1},
      {"one frame and 100 zero bytes", Concat({one, Bytes(100, 0)}), {}, 1},
      {"two frames and 3000 zero bytes", Concat({two, Bytes(3000, 0)}), {}, 2},
      {"one frame and a TAG block", Concat({one, {'T', 'A', 'G'}, Bytes(125)}), {}, 1},
      // Zeros that give way to something else are no tail: the frame is not confirmed.
      {"one frame, zeros, then junk", Concat({one, Bytes(100, 0), {1, 2, 3, 4}}), no_frame, 0},
      {"one frame and junk", Concat({one, Bytes(50, 0x55)}), no_frame, 0},
      {"one MPEG-2 frame",
       first_frames(mpeg2, 1),
       {ErrorCode::kNotMpeg1, "mp3: only MPEG version 1 (want 3; got 2) is supported"},
       0},
      {"two free-format frames",
       free_two,
       {ErrorCode::kFreeFormat,
        "mp3: free bitrate format is not supported. Header word is 0xfffb0044 at position 0"},
       0},
      // One free-format frame does not repeat: nothing shows that it is a frame.
      {"one free-format frame", free_one, no_frame, 0},
  };
  for (const Case& c : cases) {
    const testing::Decoded decoded = testing::DecodeAll(c.bytes);
    EXPECT_EQ(decoded.error, c.error) << c.what;
    EXPECT_EQ(decoded.pcm.size(), c.frames * kFramePcmSamples) << c.what;
  }
}

}  // namespace
}  // namespace mp3
