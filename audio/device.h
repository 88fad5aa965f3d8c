#pragma once
// The ways the output delivers PCM: the system's device, or the silent sink. Each is a small
// table of functions over its own state.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "audio_output.h"

namespace audio {

struct DeviceOps {
  /// Takes `bytes` (whole sample frames); returns once the device has taken them.
  bool (*write)(void* state, std::span<const std::uint8_t> bytes, std::string* error);
  /// Waits, for a bounded time, until everything written has been played; false when the
  /// device stopped playing before that.
  bool (*drain)(void* state);
  /// Releases the device and the state.
  void (*close)(void* state);
};

struct Device {
  const DeviceOps* ops = nullptr;
  void* state = nullptr;
};

enum class DeviceOpen { kOpened, kNoDevice, kFailed };

/// Opens the system's default device (one implementation per platform). kNoDevice means the
/// system has no sound device at all; kFailed sets `*error`.
[[nodiscard]] DeviceOpen OpenSystemDevice(const OutputFormat& format, Device* device,
                                          std::string* error);

/// A device that plays nothing and takes data at the pace of playback.
[[nodiscard]] Device OpenSilentSink(const OutputFormat& format);

/// How long `bytes` of PCM take to play at `bytes_per_second`, exact to the nanosecond below,
/// for any amount of sound a process can hand over.
[[nodiscard]] std::chrono::nanoseconds PlayingTime(std::int64_t bytes,
                                                   std::int64_t bytes_per_second);

/// Bytes of PCM per second in `format`.
[[nodiscard]] inline std::int64_t BytesPerSecond(const OutputFormat& format) {
  return std::int64_t{format.sample_rate} * format.channels * format.bytes_per_sample;
}

}  // namespace audio
