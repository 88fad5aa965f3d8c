#pragma once
// PCM output on the system's default device: WinMM's wave output on Windows, ALSA's "default"
// device on Linux. When the system has no sound device at all, a silent sink takes the data
// at playback pace instead. The public face of the audio library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace audio {

struct OutputFormat {
  int sample_rate = 44100;
  int channels = 2;
  int bytes_per_sample = 2;
  // The size of the buffers the wave output (and the silent sink) is fed with; ALSA is fed a
  // period at a time, the size it chose.
  std::size_t buffer_bytes = 8192;
};

/// An open output. Closing it waits, for a bounded time, until every sample handed to it has
/// been played, then releases the device; CloseOutput says how that went, the deleter does not.
struct Output;
struct OutputCloser {
  void operator()(Output* output) const;
};
using OutputPtr = std::unique_ptr<Output, OutputCloser>;

/// Opens the default device for linear PCM in `format`. Returns null with `*error` set
/// ("winmm error at ...", "alsa error at ...") when it cannot be opened.
[[nodiscard]] OutputPtr OpenOutput(const OutputFormat& format, std::string* error);

/// Closes `output` as its deleter does. False with `*error` set when the output failed at any
/// time: a write (its players' closes included) or the wait for the last sound to play.
[[nodiscard]] bool CloseOutput(OutputPtr output, std::string* error);

/// The writable stream into an output. Closing it hands the bytes it still holds to the output;
/// a failure to take them is the output's, reported by CloseOutput.
struct Player;
struct PlayerCloser {
  void operator()(Player* player) const;
};
using PlayerPtr = std::unique_ptr<Player, PlayerCloser>;

/// A player on `output`, which must outlive it.
[[nodiscard]] PlayerPtr NewPlayer(Output& output);

/// Takes all of `bytes`; returns once the output has taken them, so that a caller copying a
/// sound runs at the pace of playback. Fails with `*error` set when the device fails or stops
/// taking data; the output then takes nothing more.
[[nodiscard]] bool Write(Player& player, std::span<const std::uint8_t> bytes, std::string* error);

}  // namespace audio
