// The output's device on Linux: ALSA's "default" device, non-blocking, with waits for room
// that tell a stopped process from a stalled device, and a drain that a frozen sound server
// cannot hold up for ever.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "device.h"

namespace audio {
namespace {

// How much sound ALSA may hold, in how many periods. The device wakes the output when a period
// is free, and each wake costs a round of messages through the sound server's plugin, so the
// periods are long; but PulseAudio loses the start of a stream whose buffer plus two periods
// come near two seconds when its sink runs at high latency (as an idle desktop sink does), so
// the buffer stays well short of that. Three quarters of a second in three periods: the output
// wakes four times a second.
constexpr unsigned kLatencyMicroseconds = 750'000;
constexpr unsigned kPeriods = 3;
// The longest single wait for the device: a wait that returns much later than this shows that
// the process was stopped meanwhile (see StalledPart). Longer than a period, so that waits for
// room, a period apart, wake no more often than the device does.
constexpr std::chrono::milliseconds kWaitSlice{500};
// How often a drain under way on a non-blocking device is looked at.
constexpr std::chrono::milliseconds kDrainPoll{10};

struct AlsaDevice {
  snd_pcm_t* pcm = nullptr;
  unsigned frame_bytes = 4;
  unsigned rate = 44100;
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t filled_frames = 0;  // written before the device played
  bool playing = false;                 // the device has taken data since it was filled
};

std::string AlsaError(const char* call, int code) {
  return std::string("alsa error at ") + call + ": " + snd_strerror(code);
}

// ALSA's library would otherwise print its complaints on our standard error.
void Silent(const char*, int, const char*, int, const char*, ...) {}

// Waits for room in the device; false with `*error` set when the device takes nothing for the
// stall limit. A full device that has not started yet is started first: what the device counts
// as full need not reach the threshold at which it would start by itself.
bool WaitForRoom(AlsaDevice& device, std::string* error) {
  if (snd_pcm_state(device.pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(device.pcm);
  int ready = 0;
  const bool woken = WaitWithin(kStallLimit, kWaitSlice, [&](std::chrono::milliseconds slice) {
    ready = snd_pcm_wait(device.pcm, static_cast<int>(slice.count()));
    return ready != 0;
  });
  if (!woken) {
    *error = "alsa error at snd_pcm_wait: the device took no data for " +
             std::to_string(kStallLimit.count()) + " s";
    return false;
  }
  if (ready > 0) {
    device.playing = true;
    return true;
  }
  // An underrun (the process was stopped longer than the device's buffer lasts) or an
  // interrupted wait: the device is prepared again and takes the sound on.
  if (snd_pcm_recover(device.pcm, ready, 1) == 0) return true;
  *error = AlsaError("snd_pcm_wait", ready);
  return false;
}

// How many of `frames` the device may take now. Before it plays, no more than its buffer: the
// pulse plugin then reports room beyond the buffer (its server's), and PulseAudio drops what a
// new stream holds beyond its buffer from the stream's start when its sink runs at high latency.
snd_pcm_uframes_t Room(const AlsaDevice& device, snd_pcm_uframes_t frames) {
  if (device.playing) return frames;
  return std::min(frames, device.buffer_frames - device.filled_frames);
}

bool Write(void* state, std::span<const std::uint8_t> bytes, std::string* error) {
  AlsaDevice& device = *static_cast<AlsaDevice*>(state);
  const std::uint8_t* data = bytes.data();
  snd_pcm_uframes_t frames_left = bytes.size() / device.frame_bytes;
  bool recovered = false;  // one recovery per failure; a second failure in a row is final
  while (frames_left > 0) {
    const snd_pcm_uframes_t room = Room(device, frames_left);
    snd_pcm_sframes_t written = room == 0 ? -EAGAIN : snd_pcm_writei(device.pcm, data, room);
    if (written == -EAGAIN) {
      if (!WaitForRoom(device, error)) return false;
      continue;
    }
    if (written < 0) {
      int code = static_cast<int>(written);
      if (recovered || snd_pcm_recover(device.pcm, code, 1) < 0) {
        *error = AlsaError("snd_pcm_writei", code);
        return false;
      }
      recovered = true;
      continue;
    }
    recovered = false;
    if (!device.playing) device.filled_frames += static_cast<snd_pcm_uframes_t>(written);
    data += static_cast<std::size_t>(written) * device.frame_bytes;
    frames_left -= static_cast<snd_pcm_uframes_t>(written);
  }
  return true;
}

constexpr char kStoppedPlaying[] = "alsa error at snd_pcm_drain: the device stopped playing";

// ALSA's drain may block even on a non-blocking device (the pulse plugin waits for its server
// to answer, for ever when the server is frozen), so it runs on a thread of its own and is given
// up after `limit`. The device is then abandoned open, never closed, so the thread's handle on
// it stays valid. Returns the drain's result, -EAGAIN when it drains on without blocking (or no
// thread could be started), or -ETIMEDOUT.
int DrainWithin(snd_pcm_t* pcm, std::chrono::nanoseconds limit) {
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> drained = result->get_future();
  try {
    std::thread([pcm, result] { result->set_value(snd_pcm_drain(pcm)); }).detach();
  } catch (const std::system_error&) {
    return -EAGAIN;
  }
  const bool done = WaitWithin(limit, kWaitSlice, [&](std::chrono::milliseconds slice) {
    return drained.wait_for(slice) == std::future_status::ready;
  });
  return done ? drained.get() : -ETIMEDOUT;
}

// Waits for a drain under way to end; false when the device did not finish within `limit` or
// ended in error (not in the setup state a finished drain leaves: in underrun, disconnected).
bool DrainedByState(snd_pcm_t* pcm, std::chrono::nanoseconds limit) {
  const bool ended = WaitWithin(limit, kDrainPoll, [&](std::chrono::milliseconds slice) {
    if (snd_pcm_state(pcm) != SND_PCM_STATE_DRAINING) return true;
    std::this_thread::sleep_for(slice);
    return false;
  });
  return ended && snd_pcm_state(pcm) == SND_PCM_STATE_SETUP;
}

// Lets the device play what it holds; gives up when it has not finished the stall limit after
// the time that should take (time the process was stopped not counted). False with `*error` set
// when the device failed or did not finish.
bool Drain(void* state, std::string* error) {
  AlsaDevice& device = *static_cast<AlsaDevice*>(state);
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(device.pcm, &delay) < 0 || delay < 0) delay = 0;
  const auto limit = std::chrono::milliseconds(delay * 1000 / device.rate) + kStallLimit;
  const int drained = DrainWithin(device.pcm, limit);
  if (drained == 0) return true;
  if (drained == -EAGAIN && DrainedByState(device.pcm, limit)) return true;
  if (drained == -EAGAIN || drained == -ETIMEDOUT) {
    *error = kStoppedPlaying;
  } else {
    *error = AlsaError("snd_pcm_drain", drained);
  }
  return false;
}

void Close(void* state) {
  AlsaDevice* device = static_cast<AlsaDevice*>(state);
  snd_pcm_close(device->pcm);
  delete device;
}

constexpr DeviceOps kAlsa = {Write, Drain, Close};

// Linear PCM in `format`, kLatencyMicroseconds of buffer in kPeriods periods, the output woken
// when a period is free. Returns the call that failed (with its code), or null.
const char* SetParameters(snd_pcm_t* pcm, const OutputFormat& format,
                          snd_pcm_uframes_t* buffer_frames, snd_pcm_uframes_t* period_frames,
                          int* code) {
  snd_pcm_hw_params_t* hardware;
  snd_pcm_hw_params_alloca(&hardware);
  unsigned rate = static_cast<unsigned>(format.sample_rate);
  unsigned buffer_time = kLatencyMicroseconds;
  unsigned period_time = kLatencyMicroseconds / kPeriods;
  if ((*code = snd_pcm_hw_params_any(pcm, hardware)) < 0) return "snd_pcm_hw_params_any";
  if ((*code = snd_pcm_hw_params_set_rate_resample(pcm, hardware, 1)) < 0 ||
      (*code = snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (*code = snd_pcm_hw_params_set_format(pcm, hardware, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (*code = snd_pcm_hw_params_set_channels(pcm, hardware,
                                              static_cast<unsigned>(format.channels))) < 0 ||
      (*code = snd_pcm_hw_params_set_rate(pcm, hardware, rate, 0)) < 0 ||
      (*code = snd_pcm_hw_params_set_buffer_time_near(pcm, hardware, &buffer_time, nullptr)) < 0 ||
      (*code = snd_pcm_hw_params_set_period_time_near(pcm, hardware, &period_time, nullptr)) < 0) {
    return "snd_pcm_hw_params_set";
  }
  if ((*code = snd_pcm_hw_params(pcm, hardware)) < 0) return "snd_pcm_hw_params";
  snd_pcm_uframes_t& buffer_size = *buffer_frames;
  snd_pcm_uframes_t& period_size = *period_frames;
  snd_pcm_hw_params_get_buffer_size(hardware, &buffer_size);
  snd_pcm_hw_params_get_period_size(hardware, &period_size, nullptr);
  snd_pcm_sw_params_t* software;
  snd_pcm_sw_params_alloca(&software);
  if ((*code = snd_pcm_sw_params_current(pcm, software)) < 0 ||
      (*code = snd_pcm_sw_params_set_avail_min(pcm, software, period_size)) < 0 ||
      (*code = snd_pcm_sw_params_set_start_threshold(pcm, software, buffer_size)) < 0 ||
      (*code = snd_pcm_sw_params(pcm, software)) < 0) {
    return "snd_pcm_sw_params";
  }
  return nullptr;
}

}  // namespace

DeviceOpen OpenSystemDevice(const OutputFormat& format, Device* device, std::string* error) {
  snd_lib_error_set_handler(Silent);
  snd_pcm_t* pcm = nullptr;
  int code = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (code == -ENOENT || code == -ENODEV) return DeviceOpen::kNoDevice;
  if (code < 0) {
    *error = AlsaError("snd_pcm_open", code);
    return DeviceOpen::kFailed;
  }
  auto rate = static_cast<unsigned>(format.sample_rate);
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t period_frames = 0;
  const char* failed_call = SetParameters(pcm, format, &buffer_frames, &period_frames, &code);
  if (failed_call != nullptr) {
    snd_pcm_close(pcm);
    *error = AlsaError(failed_call, code);
    return DeviceOpen::kFailed;
  }
  auto frame_bytes = static_cast<unsigned>(format.channels * format.bytes_per_sample);
  auto* state = new AlsaDevice{pcm, frame_bytes, rate, buffer_frames, 0, false};
  // Fed a period at a time, from the first: what the device has room for when it wakes. Written
  // in smaller pieces before it plays, the pulse plugin takes more than the buffer, and
  // PulseAudio loses the start of the sound on a sink at high latency.
  *device = Device{&kAlsa, state, period_frames * frame_bytes};
  return DeviceOpen::kOpened;
}

}  // namespace audio
