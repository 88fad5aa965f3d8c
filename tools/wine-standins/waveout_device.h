#pragma once
// What the waveOut stand-ins share, plain Win32 and nothing of ours: the default device opened
// for 16-bit stereo at 44100 Hz, with kBufferCount prepared buffers of kBufferBytes, each marked
// done so that the first pass over them fills every one.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <array>
#include <cstdio>
#include <vector>

constexpr int kRate = 44100;
constexpr DWORD kBufferBytes = 8192;
constexpr std::size_t kBufferCount = 16;

struct WaveOut {
  HWAVEOUT handle = nullptr;
  std::vector<char> memory = std::vector<char>(kBufferBytes * kBufferCount);
  std::array<WAVEHDR, kBufferCount> headers{};
};

// Opens the device into `out`, which must stay where it is while the device uses its buffers;
// false, with a line on standard error, when the device cannot be opened.
inline bool OpenWaveOut(WaveOut* out) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = kRate * 4;
  if (waveOutOpen(&out->handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    std::fputs("waveOutOpen failed\n", stderr);
    return false;
  }
  for (std::size_t i = 0; i < kBufferCount; ++i) {
    WAVEHDR& header = out->headers[i];
    header.lpData = out->memory.data() + i * kBufferBytes;
    header.dwBufferLength = kBufferBytes;
    waveOutPrepareHeader(out->handle, &header, sizeof header);
    header.dwFlags |= WHDR_DONE;
  }
  return true;
}
