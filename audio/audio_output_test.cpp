// The players' pieces on a device that records what it is handed: every byte in order, in whole
// pieces of the device's size, the whole frames left over at a player's close, and nothing more
// once a write has failed.

#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "device.h"

namespace audio {
namespace {

struct RecordingDevice {
  std::vector<std::vector<std::uint8_t>> writes;
  std::size_t failing_write = SIZE_MAX;  // the index of the write that fails
  int drains = 0;
  int closes = 0;
};

bool RecordWrite(void* state, std::span<const std::uint8_t> bytes, std::string* error) {
  auto& device = *static_cast<RecordingDevice*>(state);
  if (device.writes.size() == device.failing_write) {
    *error = "the device failed";
    return false;
  }
  device.writes.emplace_back(bytes.begin(), bytes.end());
  return true;
}

bool RecordDrain(void* state, std::string*) {
  ++static_cast<RecordingDevice*>(state)->drains;
  return true;
}

void RecordClose(void* state) { ++static_cast<RecordingDevice*>(state)->closes; }

constexpr DeviceOps kRecording = {RecordWrite, RecordDrain, RecordClose};
constexpr std::size_t kPieceBytes = 12;  // three sample frames of 4 bytes

std::vector<std::uint8_t> Counting(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

// Plays a counting sequence, `sizes` bytes at a time, into a fresh output on `device` and closes
// it; returns the sequence, with CloseOutput's result in `*closed` and `*error`.
std::vector<std::uint8_t> Play(RecordingDevice& device, const std::vector<std::size_t>& sizes,
                               bool* closed, std::string* error) {
  const std::vector<std::uint8_t> sound =
      Counting(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
  OutputPtr output = OutputOn(OutputFormat{}, Device{&kRecording, &device, kPieceBytes});
  PlayerPtr player = NewPlayer(*output);
  std::span<const std::uint8_t> rest(sound);
  for (std::size_t size : sizes) {
    std::string ignored;  // a failure is the output's, which CloseOutput reports
    (void)Write(*player, rest.first(size), &ignored);
    rest = rest.subspan(size);
  }
  player.reset();
  *closed = CloseOutput(std::move(output), error);
  return sound;
}

std::vector<std::size_t> Sizes(const RecordingDevice& device) {
  std::vector<std::size_t> sizes;
  for (const auto& write : device.writes) sizes.push_back(write.size());
  return sizes;
}

std::vector<std::uint8_t> Joined(const RecordingDevice& device) {
  std::vector<std::uint8_t> joined;
  for (const auto& write : device.writes) joined.insert(joined.end(), write.begin(), write.end());
  return joined;
}

TEST(Player, HandsTheDeviceWholePiecesInOrderThenTheWholeFramesLeft) {
  struct Case {
    std::vector<std::size_t> writes;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {{12}, {12}},
      {{1, 2, 3, 4, 5, 6, 7}, {12, 12, 4}},
      {{11, 1, 25}, {12, 12, 12}},  // the one byte left, less than a frame, is not handed over
      {{30}, {12, 12, 4}},          // one write of several pieces, a frame and a half left
      {{0, 3}, {}},                 // less than a frame
      {{5, 0, 14, 0}, {12, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.writes));
    RecordingDevice device;
    bool closed = false;
    std::string error;
    const std::vector<std::uint8_t> sound = Play(device, c.writes, &closed, &error);
    EXPECT_EQ(Sizes(device), c.pieces);
    const std::vector<std::uint8_t> joined = Joined(device);
    ASSERT_LE(joined.size(), sound.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), sound.begin()));
    EXPECT_TRUE(closed);
    EXPECT_EQ(device.drains, 1);
    EXPECT_EQ(device.closes, 1);
  }
}

TEST(Player, AFailedWriteEndsTheOutputAndIsWhatItsCloseReports) {
  RecordingDevice device;
  device.failing_write = 1;
  bool closed = true;
  std::string error;
  (void)Play(device, {12, 12, 12, 5}, &closed, &error);
  EXPECT_EQ(Sizes(device), std::vector<std::size_t>{12});
  EXPECT_FALSE(closed);
  EXPECT_EQ(error, "the device failed");
  // A device that failed is neither drained nor closed: either might hang.
  EXPECT_EQ(device.drains, 0);
  EXPECT_EQ(device.closes, 0);
}

}  // namespace
}  // namespace audio
