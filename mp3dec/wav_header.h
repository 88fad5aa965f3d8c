#pragma once
// The 44-byte header of a canonical WAV file of 16-bit two-channel PCM.

#include <array>
#include <cstdint>

namespace mp3dec {

inline constexpr std::size_t kWavHeaderBytes = 44;

/// The most PCM bytes a WAV header can count: the RIFF size (data + 36) must fit in 32 bits,
/// and the data stays whole sample frames.
inline constexpr std::uint64_t kMaxWavDataBytes = (0xFFFFFFFFull - 36) / 4 * 4;

/// The header for `data_bytes` (at most kMaxWavDataBytes) of s16le stereo at `sample_rate`.
[[nodiscard]] std::array<std::uint8_t, kWavHeaderBytes> WavHeader(int sample_rate,
                                                                  std::uint32_t data_bytes);

/// The header for a stream whose length is not known when the header is written (a pipe, a
/// device): its RIFF and data sizes are 0xFFFFFFFF, which readers take as "to the end of the
/// data", as streamed WAV from other tools has it.
[[nodiscard]] std::array<std::uint8_t, kWavHeaderBytes> StreamedWavHeader(int sample_rate);

}  // namespace mp3dec
