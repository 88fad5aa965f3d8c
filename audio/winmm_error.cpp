// WinMM's result codes by name, and the wave output's error texts built from them.

#include "winmm_error.h"

#include <utility>

namespace audio {
namespace {

// WinMM's result codes that have a name of their own.
constexpr std::pair<unsigned, const char*> kResultNames[] = {
    {1, "MMSYSERR_ERROR"},         {2, "MMSYSERR_BADDEVICEID"},  {4, "MMSYSERR_ALLOCATED"},
    {5, "MMSYSERR_INVALIDHANDLE"}, {6, "MMSYSERR_NODRIVER"},     {7, "MMSYSERR_NOMEM"},
    {32, "WAVEERR_BADFORMAT"},     {33, "WAVEERR_STILLPLAYING"}, {34, "WAVEERR_UNPREPARED"},
    {35, "WAVEERR_SYNC"},
};

}  // namespace

std::string MmResultName(unsigned result) {
  for (const auto& [code, name] : kResultNames) {
    if (code == result) return name;
  }
  // The signed cast prints a code above INT_MAX as negative: 0xFFFFFFFF gives "MMRESULT (-1)".
  return "MMRESULT (" + std::to_string(static_cast<int>(result)) + ")";
}

std::string WinmmError(const char* call, unsigned result, unsigned long last_error) {
  std::string prefix = std::string("winmm error at ") + call + ": ";
  if (last_error != 0) return prefix + "Errno: " + std::to_string(static_cast<long>(last_error));
  if (result != 0) return prefix + MmResultName(result);
  return "";
}

}  // namespace audio
