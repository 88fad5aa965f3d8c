// Stand-in (Windows, run under Wine by tools/soundplayer_evidence.py): a plain waveOut player
// that gives up on a device that stops playing the way SoundPlayer's output does, with none of
// our code. It plays a quiet tone over and over in 16 buffers of 8192 bytes whose done flags it
// polls every 5 ms; when the oldest buffer has not come back 5 s after it should have been
// played (SoundPlayer's stall limit), it prints one line and ends with status 1, leaving the device
// open as SoundPlayer leaves a failed device (against a frozen server, resetting or closing the
// device can hang). With the sound server killed or frozen while it plays, it shows how long Wine
// keeps handing buffers back and how such a process then ends.
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "waveout_device.h"

namespace {

constexpr ULONGLONG kBufferMilliseconds = kBufferBytes * 1000 / (kRate * 4);
constexpr ULONGLONG kStallMilliseconds = 5000;
constexpr ULONGLONG kStartMilliseconds = 5000;

bool IsDone(const WAVEHDR& header) {
  return (*static_cast<const volatile DWORD*>(&header.dwFlags) & WHDR_DONE) != 0;
}

bool WaitUntilDone(const WAVEHDR& header, ULONGLONG deadline) {
  while (!IsDone(header)) {
    if (GetTickCount64() > deadline) return false;
    Sleep(5);
  }
  return true;
}

void FillTone(WAVEHDR& header, int& phase) {
  auto* samples = reinterpret_cast<short*>(header.lpData);
  for (DWORD i = 0; i < kBufferBytes / 4; ++i, ++phase) {
    samples[2 * i] = samples[2 * i + 1] = static_cast<short>(2000 * std::sin(phase * 0.0626));
  }
}

}  // namespace

int main() {
  WaveOut device;
  if (!OpenWaveOut(&device)) return 1;
  const HWAVEOUT handle = device.handle;
  auto& headers = device.headers;
  int phase = 0;
  std::array<bool, kBufferCount> queued{};
  bool playing = false;  // the device has handed a buffer back
  for (std::size_t next = 0;; next = (next + 1) % kBufferCount) {
    ULONGLONG deadline = GetTickCount64() + kBufferMilliseconds +
                         (playing ? kStallMilliseconds : kStartMilliseconds);
    if (!WaitUntilDone(headers[next], deadline)) break;
    playing = playing || queued[next];
    queued[next] = true;
    FillTone(headers[next], phase);
    headers[next].dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (waveOutWrite(handle, &headers[next], sizeof headers[next]) != MMSYSERR_NOERROR) break;
  }
  std::fputs("the device stopped playing\n", stderr);
  return 1;
}
