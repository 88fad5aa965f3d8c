#pragma once
// Side information of an MPEG-1 Layer III frame.

#include <cstdint>

#include "mp3/frame_header.h"

namespace mp3 {

inline constexpr int kBlockTypeLong = 0;
inline constexpr int kBlockTypeStart = 1;
inline constexpr int kBlockTypeShort = 2;
inline constexpr int kBlockTypeStop = 3;

struct GranuleInfo {
  int part2_3_length = 0;
  int big_values = 0;
  int global_gain = 0;
  int scalefac_compress = 0;
  bool window_switching = false;
  int block_type = kBlockTypeLong;
  bool mixed_block = false;
  int table_select[3] = {};
  int subblock_gain[3] = {};
  int region0_count = 0;
  int region1_count = 0;
  bool preflag = false;
  int scalefac_scale = 0;
  int count1table_select = 0;
};

struct SideInfo {
  int main_data_begin = 0;
  bool scfsi[2][4] = {};
  GranuleInfo granules[2][2];  // [granule][channel]
};

/// True for a granule of short blocks (mixed or not).
inline bool IsShortBlock(const GranuleInfo& info) {
  return info.window_switching && info.block_type == kBlockTypeShort;
}

/// Parses the side information of the frame of header `word`, SideInfoBytes(word) bytes.
void ParseSideInfo(const std::uint8_t* bytes, std::uint32_t word, SideInfo* side_info);

}  // namespace mp3
