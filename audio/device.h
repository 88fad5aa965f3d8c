#pragma once
// The ways the output delivers PCM: the system's device, or the silent sink. Each is a small
// table of functions over its own state, fed in pieces of the size it asks for. Private to the
// audio library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "audio/audio_output.h"

namespace audio {

struct DeviceOps {
  /// Takes `bytes` (whole sample frames: whole pieces, but the last before a drain); returns
  /// once the device has taken them.
  bool (*write)(void* state, std::span<const std::uint8_t> bytes, std::string* error);
  /// Waits, for a bounded time, until everything written has been played; false with `*error`
  /// set when the device stopped playing before that.
  bool (*drain)(void* state, std::string* error);
  /// Releases the device and the state.
  void (*close)(void* state);
};

struct Device {
  const DeviceOps* ops = nullptr;
  void* state = nullptr;
  /// How many bytes the device takes at a time (whole sample frames). The players collect the
  /// sound into pieces of this size, the one copy it makes on its way to the device.
  std::size_t piece_bytes = 0;
};

enum class DeviceOpen { kOpened, kNoDevice, kFailed };

/// Opens the system's default device (one implementation per platform). kNoDevice means the
/// system has no sound device at all; kFailed sets `*error`.
[[nodiscard]] DeviceOpen OpenSystemDevice(const OutputFormat& format, Device* device,
                                          std::string* error);

/// A device that plays nothing and takes data at the pace of playback.
[[nodiscard]] Device OpenSilentSink(const OutputFormat& format);

/// An output on `device`, opened in `format`, which the output then owns. OpenOutput's second
/// half, after the device is chosen.
[[nodiscard]] OutputPtr OutputOn(const OutputFormat& format, const Device& device);

/// How long `bytes` of PCM take to play at `bytes_per_second`, exact to the nanosecond below,
/// for any amount of sound a process can hand over.
[[nodiscard]] std::chrono::nanoseconds PlayingTime(std::int64_t bytes,
                                                   std::int64_t bytes_per_second);

/// How long a device may take no sound, counted while the process runs (WaitWithin), before the
/// output gives up on it, once it plays and before it has taken anything alike. A PulseAudio
/// sink suspended for 2 s (`pactl suspend-sink`) took nothing for 2.04-2.19 s, one suspended
/// for 3.5 s for 3.69 s, and a server may take a second or two to start a new stream: 5 s
/// survives such a pause more than twice over and still ends a dead device's play.
inline constexpr std::chrono::seconds kStallLimit{5};

/// Waits by calls of `wait(slice)`, each of which waits up to `slice` (a std::chrono duration)
/// and returns true once what is awaited has happened. Returns true then, or false once the
/// waits have counted `limit` (see StalledPart) without it.
template <typename Wait>
[[nodiscard]] bool WaitWithin(std::chrono::nanoseconds limit, std::chrono::milliseconds slice,
                              Wait wait);

/// The part of a wait that asked for `asked` and took `took` that counts toward a stall. A
/// process that was stopped meanwhile (job control, SIGSTOP, a frozen cgroup, a throttler, a
/// machine that slept) finds its wait returning much later than it asked; that time was not
/// the device's, and the wait counts only for what it asked.
[[nodiscard]] inline std::chrono::nanoseconds StalledPart(std::chrono::nanoseconds asked,
                                                          std::chrono::nanoseconds took) {
  constexpr std::chrono::milliseconds kLate{200};  // far beyond a busy machine's wake-up delay
  return took > asked + kLate ? asked : took;
}

template <typename Wait>
bool WaitWithin(std::chrono::nanoseconds limit, std::chrono::milliseconds slice, Wait wait) {
  std::chrono::nanoseconds counted{0};
  for (;;) {
    const auto before = std::chrono::steady_clock::now();
    if (wait(slice)) return true;
    counted += StalledPart(slice, std::chrono::steady_clock::now() - before);
    if (counted >= limit) return false;
  }
}

/// Bytes of PCM per second in `format`.
[[nodiscard]] inline std::int64_t BytesPerSecond(const OutputFormat& format) {
  return std::int64_t{format.sample_rate} * format.channels * format.bytes_per_sample;
}

}  // namespace audio
