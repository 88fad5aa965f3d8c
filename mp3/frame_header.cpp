#include "frame_header.h"

#include "tables.h"

namespace mp3 {
namespace {

// Bit rates in kbit/s by bit-rate index 1..14.
constexpr int kMpeg1Layer1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                  256, 288, 320, 352, 384, 416, 448};
constexpr int kMpeg1Layer2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
constexpr int kMpeg2Layer1[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 144, 160, 176, 192, 224, 256};
constexpr int kMpeg2Layer23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

constexpr int kLayer1Field = 3;
constexpr int kLayer2Field = 2;

}  // namespace

bool IsValidHeader(std::uint32_t word) {
  return (word & 0xffe00000u) == 0xffe00000u && VersionField(word) != 1 && LayerField(word) != 0 &&
         BitrateIndex(word) != 15 && SampleRateIndex(word) != 3 && Emphasis(word) != 2;
}

int SampleRateHz(std::uint32_t word) {
  const int rate = tables::kSampleRates[SampleRateIndex(word) % 3];
  switch (VersionField(word)) {
    case kVersionMpeg1:
      return rate;
    case 2:
      return rate / 2;
    default:
      return rate / 4;
  }
}

int FrameSize(std::uint32_t word) {
  const int index = BitrateIndex(word);
  if (index == 0 || index == 15) return 0;
  const bool mpeg1 = VersionField(word) == kVersionMpeg1;
  const int layer = LayerField(word);
  const int rate = SampleRateHz(word);
  const int padding = PaddingBit(word);
  if (layer == kLayer1Field) {
    const int kbps = mpeg1 ? kMpeg1Layer1[index] : kMpeg2Layer1[index];
    return (12000 * kbps / rate + padding) * 4;
  }
  if (layer == kLayer2Field) {
    const int kbps = mpeg1 ? kMpeg1Layer2[index] : kMpeg2Layer23[index];
    return 144000 * kbps / rate + padding;
  }
  if (mpeg1) return 144000 * tables::kBitratesKbps[index] / rate + padding;
  return 72000 * kMpeg2Layer23[index] / rate + padding;
}

}  // namespace mp3
