/*
 * Joins main data kept from earlier frames with the current frame's own into one contiguous
 * buffer, then refreshes the kept bytes for the next call, so frames must come in stream order.
 */
#include "mp3/reservoir.h"

#include <algorithm>
#include <cstring>

namespace mp3 {

bool AssembleMainData(Reservoir& reservoir, int main_data_begin,
                      const std::uint8_t* frame_main_data, int size, MainData* main_data) {
  size = std::clamp(size, 0, kMaxFrameMainData);
  const bool complete = main_data_begin <= reservoir.size;
  if (complete) {
    std::memcpy(main_data->bytes, reservoir.bytes + reservoir.size - main_data_begin,
                static_cast<std::size_t>(main_data_begin));
    std::memcpy(main_data->bytes + main_data_begin, frame_main_data,
                static_cast<std::size_t>(size));
    main_data->size = main_data_begin + size;
    std::memset(main_data->bytes + main_data->size, 0, kMainDataPadding);
  }
  // Keep the newest kMaxMainDataBegin bytes of the old reservoir and this frame.
  if (size >= kMaxMainDataBegin) {
    std::memcpy(reservoir.bytes, frame_main_data + size - kMaxMainDataBegin, kMaxMainDataBegin);
    reservoir.size = kMaxMainDataBegin;
  } else {
    // This runs even when assembly failed, so that later frames can find their bytes again. With
    // 511 bytes held and size 100, keep is 411: offsets 100 to 510 move to 0, overlapping, hence
    // memmove.
    const int keep = std::min(reservoir.size, kMaxMainDataBegin - size);
    std::memmove(reservoir.bytes, reservoir.bytes + reservoir.size - keep,
                 static_cast<std::size_t>(keep));
    std::memcpy(reservoir.bytes + keep, frame_main_data, static_cast<std::size_t>(size));
    reservoir.size = keep + size;
  }
  return complete;
}

}  // namespace mp3
