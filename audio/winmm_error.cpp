#include "winmm_error.h"

namespace audio {

std::string MmResultName(unsigned result) {
  switch (result) {
    case 1: return "MMSYSERR_ERROR";
    case 2: return "MMSYSERR_BADDEVICEID";
    case 4: return "MMSYSERR_ALLOCATED";
    case 5: return "MMSYSERR_INVALIDHANDLE";
    case 6: return "MMSYSERR_NODRIVER";
    case 7: return "MMSYSERR_NOMEM";
    case 32: return "WAVEERR_BADFORMAT";
    case 33: return "WAVEERR_STILLPLAYING";
    case 34: return "WAVEERR_UNPREPARED";
    case 35: return "WAVEERR_SYNC";
    default: return "MMRESULT (" + std::to_string(static_cast<int>(result)) + ")";
  }
}

std::string WinmmError(const char* call, unsigned result, unsigned long last_error) {
  std::string prefix = std::string("winmm error at ") + call + ": ";
  if (last_error != 0) return prefix + "Errno: " + std::to_string(static_cast<long>(last_error));
  if (result != 0) return prefix + MmResultName(result);
  return "";
}

}  // namespace audio
