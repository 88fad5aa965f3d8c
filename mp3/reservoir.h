#pragma once
// The bit reservoir: a frame's main data may begin in the main data of the frames before it.

#include <cstdint>

namespace mp3 {

inline constexpr int kMaxMainDataBegin = 511;   // the 9-bit back pointer
inline constexpr int kMaxFrameMainData = 1536;  // above the largest frame's 1420 bytes
inline constexpr int kMainDataPadding = 8;      // zero bytes after the data, for the bit reader

struct Reservoir {
  std::uint8_t bytes[kMaxMainDataBegin] = {};  // the newest main data bytes, oldest first
  int size = 0;
};

struct MainData {
  std::uint8_t bytes[kMaxMainDataBegin + kMaxFrameMainData + kMainDataPadding] = {};
  int size = 0;
};

/// Builds a frame's main data from the last `main_data_begin` reservoir bytes and the frame's
/// own `size` bytes, then keeps the newest bytes in the reservoir. Returns false, leaving
/// `main_data` unset, when the reservoir holds fewer bytes than the frame points back to.
[[nodiscard]] bool AssembleMainData(Reservoir& reservoir, int main_data_begin,
                                    const std::uint8_t* frame_main_data, int size,
                                    MainData* main_data);

}  // namespace mp3
