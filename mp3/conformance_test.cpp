// The standard's Layer III compliance streams against their reference output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "mp3/byte_stream.h"
#include "mp3/frames.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

// Samples per channel in one MPEG-1 Layer III frame: two granules of 576.
constexpr int kFrameSamples = 1152;

std::string VectorPath(const std::string& name) {
  return std::string(MP3_VECTORS_DIR) + "/" + name;
}

// Channel count of every frame of a stream, by the decoder's own header search.
std::vector<int> FrameChannelCounts(const std::vector<std::uint8_t>& input) {
  testing::MemoryBytes memory{input, 0};
  ByteStream stream;
  std::uint8_t buffer[4096];
  InitByteStream(&stream, testing::MemorySource(&memory), buffer);
  std::vector<int> counts;
  Error error;
  FrameHeader header;
  if (SkipLeadingTag(stream, &error) != ReadStatus::kOk) return counts;
  // The header's four bytes are already consumed when FindHeader returns, so a 417-byte frame
  // skips 413 more. A frame cut short by the end of the data fails the skip and is not counted,
  // just as the decoder gives no sound for it.
  while (FindHeader(stream, header.word, &header, &error) == ReadStatus::kOk &&
         SkipExact(stream, static_cast<std::uint64_t>(FrameSize(header.word) - 4), &error) ==
             ReadStatus::kOk) {
    counts.push_back(ChannelCount(header.word));
  }
  return counts;
}

struct Vector {
  const char* name;
  int skipped_frames;  // frames of our output before the reference's first frame
};
// GoogleTest finds this overload by argument-dependent lookup and prints the stream's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const Vector& vector, std::ostream* out) { *out << vector.name; }

struct Difference {
  double rms = 0;
  int max = 0;
  std::size_t compared = 0;
  std::size_t right_mismatches = 0;  // mono frames whose right channel differs from the left
};

// Compares frame by frame; each reference frame holds its own frame's channel count.
Difference Compare(const std::vector<std::int16_t>& ours,
                   const std::vector<std::int16_t>& reference,
                   const std::vector<int>& channel_counts, int skipped_frames) {
  Difference diff;
  double sum = 0;
  std::size_t ref_pos = 0;
  // Our output is stereo even for mono frames, so each frame takes 2304 values and frame 2 starts
  // at value 4608.
  const std::size_t our_frames = ours.size() / (2 * kFrameSamples);
  // `frame` indexes both our output and the channel counts, while `ref_pos` starts at 0 on its
  // own: with two skipped frames, our frame 2 meets the first reference sample.
  for (std::size_t frame = static_cast<std::size_t>(skipped_frames);
       frame < our_frames && frame < channel_counts.size(); ++frame) {
    const int channels = channel_counts[frame];
    const std::size_t ref_size = static_cast<std::size_t>(channels) * kFrameSamples;
    // A partial frame at the end of the reference is left out; the test's check on `compared`
    // allows for it.
    if (ref_pos + ref_size > reference.size()) break;
    const std::int16_t* our = ours.data() + frame * 2 * kFrameSamples;
    for (int i = 0; i < kFrameSamples; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        // For i = 5 in a mono frame, our value 10 meets reference value ref_pos + 5; in a stereo
        // frame, values 10 and 11 meet ref_pos + 10 and ref_pos + 11.
        const int d =
            our[2 * i + ch] - reference[ref_pos + static_cast<std::size_t>(i * channels + ch)];
        // Squared as double because a difference can reach 65535, whose square overflows an int.
        sum += double(d) * d;
        diff.max = std::max(diff.max, std::abs(d));
        ++diff.compared;
      }
      // A mono reference frame has no right channel to compare with, so ours is checked against
      // our own left one.
      if (channels == 1 && our[2 * i + 1] != our[2 * i]) ++diff.right_mismatches;
    }
    ref_pos += ref_size;
  }
  // Comparing nothing gives an rms of 0, which would pass the accuracy limits, so the test also
  // checks how much was compared.
  diff.rms = diff.compared ? std::sqrt(sum / static_cast<double>(diff.compared)) : 0;
  return diff;
}

// Every stream with every kernel set this processor runs.
class ConformanceTest : public ::testing::TestWithParam<std::tuple<Vector, std::string>> {};

TEST_P(ConformanceTest, MatchesReferenceWithinFullAccuracy) {
  const auto& [vector, kernel_set] = GetParam();
  // Must live until the decode below is done, so that the result belongs to the kernel set in the
  // test's name; the assertion stops the test if that set could not be forced.
  const testing::ScopedKernelSet kernels(kernel_set);
  ASSERT_TRUE(kernels.forced());
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> reference_bytes;
  ASSERT_TRUE(testing::ReadFileBytes(VectorPath(std::string(vector.name) + ".bit"), &input));
  ASSERT_TRUE(
      testing::ReadFileBytes(VectorPath(std::string(vector.name) + ".pcm"), &reference_bytes));
  std::vector<std::int16_t> reference(reference_bytes.size() / 2);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    // The reference is little-endian whatever the host: bytes 0x34 0x12 give 0x1234, and 0xff 0xff
    // give 65535, which becomes -1.
    reference[i] =
        static_cast<std::int16_t>(reference_bytes[2 * i] | (reference_bytes[2 * i + 1] << 8));
  }
  const testing::Decoded decoded = testing::DecodeAll(input);
  ASSERT_TRUE(decoded.created) << decoded.error.text;
  EXPECT_EQ(decoded.error, Error{});
  const std::vector<int> channel_counts = FrameChannelCounts(input);
  // Compare relies on this match: entry n of the counts must describe frame n of the output.
  ASSERT_EQ(decoded.pcm.size(), channel_counts.size() * 2 * kFrameSamples);

  const Difference diff = Compare(decoded.pcm, reference, channel_counts, vector.skipped_frames);
  std::printf("%-14s %-8s rms %.4f steps, max |diff| %d, %zu samples compared\n", vector.name,
              kernel_set.c_str(), diff.rms, diff.max, diff.compared);
  RecordProperty("rms", std::to_string(diff.rms));
  RecordProperty("max_diff", diff.max);
  // All but the last frame of the reference at least.
  EXPECT_GE(diff.compared + 2 * kFrameSamples, reference.size());
  // Differences are in steps of a 16-bit sample. If none exceeded one step, an rms of 0.289 would
  // mean about one sample in twelve being off, since 0.289 squared is about 0.083.
  EXPECT_LT(diff.rms, 0.289);
  EXPECT_LE(diff.max, 2);
  EXPECT_EQ(diff.right_mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layer3, ConformanceTest,
    ::testing::Combine(
        ::testing::Values(Vector{"l3-compl", 0}, Vector{"l3-he_32khz", 0}, Vector{"l3-he_44khz", 0},
                          Vector{"l3-he_48khz", 0}, Vector{"l3-he_mode", 0},
                          Vector{"l3-hecommon", 0}, Vector{"l3-si", 0}, Vector{"l3-si_block", 0},
                          Vector{"l3-si_huff", 0},
                          // Its first two frames point to main data from before the stream.
                          Vector{"l3-sin1k0db", 2}),
        ::testing::ValuesIn(testing::KernelSetNames())),
    [](const ::testing::TestParamInfo<std::tuple<Vector, std::string>>& param) {
      // GoogleTest wants unique names of letters, digits and underscores, so the stream and kernel
      // set are joined and dashes replaced: "l3-si" becomes "l3_si_" and the set's name.
      std::string name =
          std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

struct Refusal {
  const char* file;
  ErrorCode code;
  const char* text;
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.file; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, FailsCreationWithItsText) {
  std::vector<std::uint8_t> input;
  ASSERT_TRUE(testing::ReadFileBytes(VectorPath(GetParam().file), &input));
  const testing::Decoded decoded = testing::DecodeAll(input);
  EXPECT_FALSE(decoded.created);
  // Compares the code and the whole text, including the header word and position where given, so
  // rewording an error means updating the table below.
  EXPECT_EQ(decoded.error, (Error{GetParam().code, GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(
    OtherFormats, RefusalTest,
    ::testing::Values(
        Refusal{
            "l3-he_free.bit", ErrorCode::kFreeFormat,
            "mp3: free bitrate format is not supported. Header word is 0xfffb0000 at position 0"},
        Refusal{"M2L3_compl24.bit", ErrorCode::kNotMpeg1,
                "mp3: only MPEG version 1 (want 3; got 2) is supported"},
        Refusal{"l1-fl1.bit", ErrorCode::kNotLayer3,
                "mp3: only layer3 (want 1; got 3) is supported"},
        Refusal{"l2-fl10.bit", ErrorCode::kNotLayer3,
                "mp3: only layer3 (want 1; got 2) is supported"}),
    [](const ::testing::TestParamInfo<Refusal>& param) {
      std::string name = param.param.file;
      // Cuts the extension, as a dot is not allowed in a test name: "l3-he_free.bit" ends up as
      // "l3_he_free". Two files that differ only after the first dot would clash.
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace mp3
