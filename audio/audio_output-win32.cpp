// The output's device on Windows: WinMM's wave output on the default device (WAVE_MAPPER), fed
// through a ring of prepared buffers whose done flags it polls, without a completion callback.

#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "device.h"
#include "winmm_error.h"

namespace audio {
namespace {

// Queued buffers of 8192 bytes: about 0.75 s of sound at 44100 Hz, so that the device does
// not run dry while the copy waits for a buffer to come back.
constexpr std::size_t kBufferCount = 16;
// Without a completion callback, the output looks at the buffers' done flags this often.
constexpr std::chrono::milliseconds kPoll{5};
constexpr char kStoppedPlaying[] = "winmm error at waveOutWrite: the device stopped playing";

struct WaveOut {
  HWAVEOUT handle = nullptr;
  std::size_t buffer_bytes = 0;
  std::int64_t bytes_per_second = 0;
  std::vector<char> memory;
  std::array<WAVEHDR, kBufferCount> headers{};
  std::array<bool, kBufferCount> queued{};
  std::size_t next = 0;
  std::int64_t bytes_written = 0;
};

// The device sets the flag from a thread of its own.
bool IsDone(const WAVEHDR& header) {
  return (*static_cast<const volatile DWORD*>(&header.dwFlags) & WHDR_DONE) != 0;
}

// Polls `done` until it holds; false when it has not within the time `bytes` take to play plus
// the stall limit (time the process was stopped not counted).
template <typename Done>
bool PollWithin(const WaveOut& device, std::int64_t bytes, Done done) {
  const auto limit = PlayingTime(bytes, device.bytes_per_second) + kStallLimit;
  return WaitWithin(limit, kPoll, [&](std::chrono::milliseconds slice) {
    if (done()) return true;
    Sleep(static_cast<DWORD>(slice.count()));
    return false;
  });
}

// Waits until the device has handed back the buffer at `index`, if it was queued.
bool WaitUntilDone(WaveOut& device, std::size_t index) {
  if (!device.queued[index]) return true;
  const WAVEHDR& header = device.headers[index];
  if (!PollWithin(device, header.dwBufferLength, [&] { return IsDone(header); })) return false;
  device.queued[index] = false;
  return true;
}

bool Write(void* state, std::span<const std::uint8_t> bytes, std::string* error) {
  WaveOut& device = *static_cast<WaveOut*>(state);
  while (!bytes.empty()) {
    WAVEHDR& header = device.headers[device.next];
    if (!WaitUntilDone(device, device.next)) {
      *error = kStoppedPlaying;
      return false;
    }
    std::size_t count = std::min(bytes.size(), device.buffer_bytes);
    std::memcpy(header.lpData, bytes.data(), count);
    header.dwBufferLength = static_cast<DWORD>(count);
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    MMRESULT result = waveOutWrite(device.handle, &header, sizeof header);
    if (result != MMSYSERR_NOERROR) {
      *error = "winmm error at waveOutWrite: " + MmResultName(result);
      return false;
    }
    device.queued[device.next] = true;
    device.next = (device.next + 1) % kBufferCount;
    device.bytes_written += static_cast<std::int64_t>(count);
    bytes = bytes.subspan(count);
  }
  return true;
}

std::int64_t QueuedBytes(const WaveOut& device) {
  std::int64_t queued = 0;
  for (std::size_t i = 0; i < kBufferCount; ++i) {
    if (device.queued[i]) queued += device.headers[i].dwBufferLength;
  }
  return queued;
}

// Whether the device's position has reached the end of what was written, or it cannot tell.
// The position counts bytes in 32 bits, so it is compared modulo 2^32.
bool PlayedToTheEnd(const WaveOut& device) {
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (waveOutGetPosition(device.handle, &time, sizeof time) != MMSYSERR_NOERROR ||
      time.wType != TIME_BYTES) {
    return true;
  }
  auto unplayed = static_cast<std::int32_t>(static_cast<DWORD>(device.bytes_written) - time.u.cb);
  return unplayed <= 0;
}

bool AllDone(const WaveOut& device) {
  for (std::size_t i = 0; i < kBufferCount; ++i) {
    if (device.queued[i] && !IsDone(device.headers[i])) return false;
  }
  return true;
}

// Waits until the device has handed back every buffer and then until its position has reached
// the end: a buffer comes back when the device has taken it, which may be before it has been
// heard.
bool Drain(void* state, std::string* error) {
  WaveOut& device = *static_cast<WaveOut*>(state);
  if (!PollWithin(device, QueuedBytes(device),
                  [&] { return AllDone(device) && PlayedToTheEnd(device); })) {
    *error = kStoppedPlaying;
    return false;
  }
  device.queued.fill(false);
  return true;
}

void Release(WaveOut* device) {
  waveOutReset(device->handle);
  for (WAVEHDR& header : device->headers) {
    if (header.dwFlags & WHDR_PREPARED) {
      waveOutUnprepareHeader(device->handle, &header, sizeof header);
    }
  }
  waveOutClose(device->handle);
  delete device;
}

void Close(void* state) { Release(static_cast<WaveOut*>(state)); }

constexpr DeviceOps kWaveOut = {Write, Drain, Close};

// Prepares every buffer; on a failure returns its error text.
std::string PrepareBuffers(WaveOut& device) {
  device.memory.resize(device.buffer_bytes * kBufferCount);
  for (std::size_t i = 0; i < kBufferCount; ++i) {
    WAVEHDR& header = device.headers[i];
    header.lpData = device.memory.data() + i * device.buffer_bytes;
    header.dwBufferLength = static_cast<DWORD>(device.buffer_bytes);
    SetLastError(0);
    MMRESULT result = waveOutPrepareHeader(device.handle, &header, sizeof header);
    std::string error = WinmmError("waveOutPrepareHeader", result, GetLastError());
    if (!error.empty()) return error;
  }
  return "";
}

WAVEFORMATEX WaveFormat(const OutputFormat& format) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<WORD>(format.channels);
  wave.nSamplesPerSec = static_cast<DWORD>(format.sample_rate);
  wave.nAvgBytesPerSec = static_cast<DWORD>(BytesPerSecond(format));
  wave.nBlockAlign = static_cast<WORD>(format.channels * format.bytes_per_sample);
  wave.wBitsPerSample = static_cast<WORD>(8 * format.bytes_per_sample);
  return wave;
}

}  // namespace

DeviceOpen OpenSystemDevice(const OutputFormat& format, Device* device, std::string* error) {
  WAVEFORMATEX wave = WaveFormat(format);
  HWAVEOUT handle = nullptr;
  SetLastError(0);
  MMRESULT result = waveOutOpen(&handle, WAVE_MAPPER, &wave, 0, 0, CALLBACK_NULL);
  DWORD last_error = GetLastError();
  std::string open_error = WinmmError("waveOutOpen", result, last_error);
  if (!open_error.empty() && result == MMSYSERR_NOERROR) waveOutClose(handle);
  if (last_error == kNoDeviceLastError) return DeviceOpen::kNoDevice;
  if (!open_error.empty()) {
    *error = open_error;
    return DeviceOpen::kFailed;
  }
  auto* wave_out = new WaveOut;
  wave_out->handle = handle;
  wave_out->buffer_bytes = format.buffer_bytes;
  wave_out->bytes_per_second = BytesPerSecond(format);
  std::string prepare_error = PrepareBuffers(*wave_out);
  if (!prepare_error.empty()) {
    Release(wave_out);
    *error = prepare_error;
    return DeviceOpen::kFailed;
  }
  *device = Device{&kWaveOut, wave_out, format.buffer_bytes};
  return DeviceOpen::kOpened;
}

}  // namespace audio
