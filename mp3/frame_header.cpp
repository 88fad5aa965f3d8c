/*
 * Works out sample rates and frame sizes from header words. The sizes are computed at compile time
 * for every combination of the twelve header bits they are indexed by, so a lookup at run time is
 * a single array read. A size of 0 marks headers whose length cannot be told.
 */
#include "mp3/frame_header.h"

#include <array>
#include <cstddef>

#include "mp3/tables/tables.h"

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

constexpr int kLayer2Field = 2;

constexpr int RateHz(std::uint32_t word) {
  // The remainder keeps the reserved index 3 from reading past the three rates.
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

}  // namespace

int SampleRateHz(std::uint32_t word) { return RateHz(word); }

namespace {

// A frame's size without its padding byte (or word, in Layer I); 0 for free format and
// reserved values.
constexpr int UnpaddedFrameSize(std::uint32_t word) {
  const int index = BitrateIndex(word);
  // These returns come before the table reads and divisions below: index 15 would lie past the end
  // of the 15-entry tables.
  if (index == 0 || index == 15 || SampleRateIndex(word) == 3 || VersionField(word) == 1) return 0;
  const bool mpeg1 = VersionField(word) == kVersionMpeg1;
  const int layer = LayerField(word);
  const int rate = RateHz(word);
  if (layer == kLayer1) {
    const int kbps = mpeg1 ? kMpeg1Layer1[index] : kMpeg2Layer1[index];
    return 12000 * kbps / rate * 4;
  }
  if (layer == kLayer2Field) {
    const int kbps = mpeg1 ? kMpeg1Layer2[index] : kMpeg2Layer23[index];
    return 144000 * kbps / rate;
  }
  if (layer == 0) return 0;
  if (mpeg1) return 144000 * tables::kBitratesKbps[index] / rate;
  // Layer III frames of the lower versions hold half as many samples as MPEG-1 ones, hence 72000
  // in place of 144000.
  return 72000 * kMpeg2Layer23[index] / rate;
}

}  // namespace

// The walk at creation looks up a size for every frame of the file.
constexpr std::array<std::uint16_t, 4096> kFrameSizes = [] {
  std::array<std::uint16_t, 4096> sizes{};
  for (std::uint32_t fields = 0; fields < sizes.size(); ++fields) {
    // Puts the index into bits 9 to 20 below the sync bits, the reverse of the shift in FrameSize.
    const std::uint32_t word = 0xffe00000u | fields << 9;
    const int size = UnpaddedFrameSize(word);
    const int padding = PaddingBit(word) * (LayerField(word) == kLayer1 ? 4 : 1);
    // A size of 0 stays 0 even when the padding bit is set. The largest entry is 2880 + 1, well
    // within 16 bits.
    sizes[fields] = static_cast<std::uint16_t>(size == 0 ? 0 : size + padding);
  }
  return sizes;
}();

}  // namespace mp3
