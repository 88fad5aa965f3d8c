// The silent sink: the device of a system that has none, which plays nothing at the pace of
// playback.

#include <chrono>
#include <thread>

#include "device.h"

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

// Plays nothing, but "plays" each write right after the one before, so that a write returns
// when a device would have played everything written before it.
struct SilentSink {
  std::int64_t bytes_per_second = 0;
  std::int64_t bytes_taken = 0;
  Clock::time_point start;
};

Clock::time_point PlayedBy(const SilentSink& sink) {
  return sink.start + PlayingTime(sink.bytes_taken, sink.bytes_per_second);
}

bool Write(void* state, std::span<const std::uint8_t> bytes, std::string*) {
  SilentSink& sink = *static_cast<SilentSink*>(state);
  if (sink.bytes_taken == 0) sink.start = Clock::now();
  std::this_thread::sleep_until(PlayedBy(sink));
  sink.bytes_taken += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool Drain(void* state, std::string*) {
  SilentSink& sink = *static_cast<SilentSink*>(state);
  if (sink.bytes_taken > 0) std::this_thread::sleep_until(PlayedBy(sink));
  return true;
}

void Close(void* state) { delete static_cast<SilentSink*>(state); }

constexpr DeviceOps kSilentSink = {Write, Drain, Close};

}  // namespace

std::chrono::nanoseconds PlayingTime(std::int64_t bytes, std::int64_t bytes_per_second) {
  // Whole seconds and the rest apart: bytes * 10^9 would overflow after about 9 GB of sound.
  const std::int64_t seconds = bytes / bytes_per_second;
  const std::int64_t rest = bytes % bytes_per_second;
  return std::chrono::seconds(seconds) +
         std::chrono::nanoseconds(rest * 1'000'000'000 / bytes_per_second);
}

Device OpenSilentSink(const OutputFormat& format) {
  return Device{&kSilentSink, new SilentSink{BytesPerSecond(format), 0, {}}, format.buffer_bytes};
}

}  // namespace audio
