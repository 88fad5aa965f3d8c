/*
 * Unpacks side information strictly in stream order through one shared BitReader, so a wrong width
 * anywhere shifts the fields after it. Each granule takes 59 bits per channel, which gives 136
 * bits (17 bytes) for one channel and 256 bits (32 bytes) for two.
 */
#include "mp3/side_info.h"

#include "mp3/bit_reader.h"

namespace mp3 {
namespace {

void ParseGranule(BitReader& reader, GranuleInfo* info) {
  info->part2_3_length = static_cast<int>(ReadBits(reader, 12));
  info->big_values = static_cast<int>(ReadBits(reader, 9));
  info->global_gain = static_cast<int>(ReadBits(reader, 8));
  info->scalefac_compress = static_cast<int>(ReadBits(reader, 4));
  info->window_switching = ReadBit(reader);
  // Both branches read 22 bits, so preflag and the fields after it sit at the same offset either
  // way.
  if (info->window_switching) {
    info->block_type = static_cast<int>(ReadBits(reader, 2));
    info->mixed_block = ReadBit(reader);
    info->table_select[0] = static_cast<int>(ReadBits(reader, 5));
    info->table_select[1] = static_cast<int>(ReadBits(reader, 5));
    info->table_select[2] = 0;
    for (int& gain : info->subblock_gain) gain = static_cast<int>(ReadBits(reader, 3));
    // Implicit region sizes: region 2 is empty.
    info->region0_count = (info->block_type == kBlockTypeShort && !info->mixed_block) ? 8 : 7;
    // Each count is one less than the bands it covers: 7 and 13 stand for 8 + 14 = 22.
    info->region1_count = 20 - info->region0_count;
  } else {
    // The stream omits these fields here; setting them keeps a reused GranuleInfo from holding an
    // earlier frame's values.
    info->block_type = kBlockTypeLong;
    info->mixed_block = false;
    for (int& table : info->table_select) table = static_cast<int>(ReadBits(reader, 5));
    for (int& gain : info->subblock_gain) gain = 0;
    info->region0_count = static_cast<int>(ReadBits(reader, 4));
    info->region1_count = static_cast<int>(ReadBits(reader, 3));
  }
  info->preflag = ReadBit(reader);
  info->scalefac_scale = static_cast<int>(ReadBits(reader, 1));
  info->count1table_select = static_cast<int>(ReadBits(reader, 1));
}

}  // namespace

void ParseSideInfo(const std::uint8_t* bytes, std::uint32_t word, SideInfo* side_info) {
  const int channels = ChannelCount(word);
  BitReader reader = MakeBitReader(bytes, static_cast<std::size_t>(SideInfoBytes(word)));
  side_info->main_data_begin = static_cast<int>(ReadBits(reader, 9));
  SkipBits(reader, channels == 1 ? 5 : 3);  // private bits
  for (int ch = 0; ch < channels; ++ch) {
    for (bool& flag : side_info->scfsi[ch]) flag = ReadBit(reader);
  }
  for (int gr = 0; gr < 2; ++gr) {
    // With one channel, the entries of channel 1 stay as they were.
    for (int ch = 0; ch < channels; ++ch) ParseGranule(reader, &side_info->granules[gr][ch]);
  }
}

}  // namespace mp3
