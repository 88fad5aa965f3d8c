#pragma once
// The 32-bit frame header word: validity, fields and frame size.

#include <array>
#include <cstdint>

namespace mp3 {

inline constexpr int kVersionMpeg1 = 3;  // version field of MPEG-1
inline constexpr int kLayer3 = 1;        // layer field of Layer III
inline constexpr int kLayer1 = 3;        // layer field of Layer I, which pads by a word
inline constexpr int kModeJointStereo = 1;
inline constexpr int kModeMono = 3;

struct FrameHeader {
  std::uint32_t word = 0;
};

constexpr int VersionField(std::uint32_t word) { return static_cast<int>((word >> 19) & 3); }
constexpr int LayerField(std::uint32_t word) { return static_cast<int>((word >> 17) & 3); }
constexpr bool HasCrc(std::uint32_t word) { return ((word >> 16) & 1) == 0; }
constexpr int BitrateIndex(std::uint32_t word) { return static_cast<int>((word >> 12) & 15); }
constexpr int SampleRateIndex(std::uint32_t word) { return static_cast<int>((word >> 10) & 3); }
constexpr int PaddingBit(std::uint32_t word) { return static_cast<int>((word >> 9) & 1); }
constexpr int ChannelMode(std::uint32_t word) { return static_cast<int>((word >> 6) & 3); }
constexpr int ModeExtension(std::uint32_t word) { return static_cast<int>((word >> 4) & 3); }
constexpr int Emphasis(std::uint32_t word) { return static_cast<int>(word & 3); }
constexpr int ChannelCount(std::uint32_t word) { return ChannelMode(word) == kModeMono ? 1 : 2; }

/// Eleven sync bits set and none of the reserved values (version 1, layer 0, bit-rate index 15,
/// sample-rate index 3, emphasis 2).
constexpr bool IsValidHeader(std::uint32_t word) {
  return (word & 0xffe00000u) == 0xffe00000u && VersionField(word) != 1 && LayerField(word) != 0 &&
         BitrateIndex(word) != 15 && SampleRateIndex(word) != 3 && Emphasis(word) != 2;
}

/// Frame sizes with padding, indexed by bits 20 to 9 of a header word (the version, layer,
/// check-word, bit-rate, sample-rate and padding fields); 0 for free format and reserved values.
extern const std::array<std::uint16_t, 4096> kFrameSizes;

/// Bytes of the whole frame, header included, for a header of any version and layer with the
/// sync bits; 0 for free format and for reserved version, layer, bit-rate or sample-rate values.
inline int FrameSize(std::uint32_t word) { return kFrameSizes[(word >> 9) & 4095]; }

/// Bytes of side information of an MPEG-1 Layer III frame: 17 mono, 32 otherwise.
constexpr int SideInfoBytes(std::uint32_t word) { return ChannelCount(word) == 1 ? 17 : 32; }

/// Where the side information of an MPEG-1 Layer III frame begins: after the header word and
/// the check word, if there is one.
constexpr int SideInfoOffset(std::uint32_t word) { return HasCrc(word) ? 6 : 4; }

/// Bytes of main data that an MPEG-1 Layer III frame of a valid, not free-format header carries
/// after its side information.
inline int MainDataBytes(std::uint32_t word) {
  return FrameSize(word) - SideInfoOffset(word) - SideInfoBytes(word);
}

/// Sample rate in Hz of a valid header of any version.
int SampleRateHz(std::uint32_t word);

}  // namespace mp3
