// Stand-in (Windows, run under Wine by tools/soundplayer_evidence.py): a plain waveOut player with
// SoundPlayer's console handler and nothing of ours besides. It plays a second of a quiet tone over
// and over, in 16 buffers of 8192 bytes whose done flags it polls every 5 ms, until Ctrl+C ends it
// through the same handler: TerminateProcess with status 2. Interrupted under Wine, it tells
// whether a crash at the end of an interrupted player is Wine's or ours. Given a raw file (s16le
// stereo, 44100 Hz), it plays that once instead and ends when the device has played it: what
// reaches a sink from it tells Wine's audio path from ours.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "waveout_device.h"

namespace {

BOOL WINAPI EndProcess(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      TerminateProcess(GetCurrentProcess(), 2);
      return TRUE;
    default:
      return FALSE;
  }
}

bool IsDone(const WAVEHDR& header) {
  return (*static_cast<const volatile DWORD*>(&header.dwFlags) & WHDR_DONE) != 0;
}

std::vector<char> Tone() {
  std::vector<short> tone(kRate * 2);
  for (int i = 0; i < kRate; ++i) {
    tone[2 * i] = tone[2 * i + 1] = static_cast<short>(2000 * std::sin(i * 0.0626));
  }
  const char* bytes = reinterpret_cast<const char*>(tone.data());
  return std::vector<char>(bytes, bytes + tone.size() * sizeof(short));
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleCtrlHandler(EndProcess, TRUE);
  const bool once = argc > 1;
  std::vector<char> source = Tone();
  if (once) {
    std::ifstream in(argv[1], std::ios::binary);
    source.assign(std::istreambuf_iterator<char>(in), {});
  }
  WaveOut device;
  if (!OpenWaveOut(&device)) return 1;
  const HWAVEOUT handle = device.handle;
  auto& headers = device.headers;
  std::size_t position = 0;
  for (std::size_t next = 0; !(once && position == source.size());
       next = (next + 1) % kBufferCount) {
    while (!IsDone(headers[next])) Sleep(5);
    DWORD length = 0;
    for (; length < kBufferBytes && !(once && position == source.size()); ++length) {
      headers[next].lpData[length] = source[position++];
      if (!once) position %= source.size();
    }
    headers[next].dwBufferLength = length;
    headers[next].dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    waveOutWrite(handle, &headers[next], sizeof headers[next]);
  }
  for (const WAVEHDR& header : headers) {
    while (!IsDone(header)) Sleep(5);
  }
  waveOutClose(handle);
  return 0;
}
