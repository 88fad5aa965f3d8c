/*
 * Builds the header of a 16-bit stereo PCM WAV file, with real sizes or with a mark for an unknown
 * length. The order of the writer's calls is the file's layout, as each call advances the shared
 * position.
 */
#include "wav_header.h"

#include <cstring>

namespace mp3dec {
namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;

struct HeaderWriter {
  std::array<std::uint8_t, kWavHeaderBytes> bytes{};
  std::size_t position = 0;

  // The array of 5 counts the literal's terminator, which is not copied.
  void Tag(const char (&tag)[5]) {
    std::memcpy(&bytes[position], tag, 4);
    position += 4;
  }
  // Low byte first on any processor: 44100 (0xAC44) becomes 44 AC.
  void Le16(std::uint32_t value) {
    bytes[position++] = static_cast<std::uint8_t>(value);
    bytes[position++] = static_cast<std::uint8_t>(value >> 8);
  }
  void Le32(std::uint32_t value) {
    Le16(value & 0xFFFF);
    Le16(value >> 16);
  }
};

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

std::array<std::uint8_t, kWavHeaderBytes> Header(int sample_rate, std::uint32_t riff_bytes,
                                                 std::uint32_t data_bytes) {
  const auto rate = static_cast<std::uint32_t>(sample_rate);
  HeaderWriter header;
  header.Tag("RIFF");
  header.Le32(riff_bytes);
  header.Tag("WAVE");
  header.Tag("fmt ");
  header.Le32(16);  // size of the format chunk
  header.Le16(1);   // linear PCM
  header.Le16(kChannels);
  header.Le32(rate);
  // Bytes per second: 44100 * 2 * 2 = 176400.
  header.Le32(rate * kChannels * kBytesPerSample);
  header.Le16(kChannels * kBytesPerSample);
  header.Le16(8 * kBytesPerSample);
  header.Tag("data");
  header.Le32(data_bytes);
  return header.bytes;
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> WavHeader(int sample_rate, std::uint32_t data_bytes) {
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, so 1000 bytes of sound give
  // 1036. Above 0xFFFFFFFF - 36 the sum would wrap.
  return Header(sample_rate, data_bytes + 36, data_bytes);
}

std::array<std::uint8_t, kWavHeaderBytes> StreamedWavHeader(int sample_rate) {
  return Header(sample_rate, kUnknownSize, kUnknownSize);
}

}  // namespace mp3dec
