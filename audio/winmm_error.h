#pragma once
// How the wave output reports a failed WinMM call. Plain numbers, so the rules are the same
// code on every platform.

#include <string>

namespace audio {

/// The last-error value after which an open falls back to the silent sink: ERROR_NOT_FOUND.
inline constexpr unsigned long kNoDeviceLastError = 1168;

/// The name of a WinMM result code: "MMSYSERR_BADDEVICEID", or "MMRESULT (%d)" when unnamed.
[[nodiscard]] std::string MmResultName(unsigned result);

/// The error text for a call whose last-error value was cleared before it and read after it:
/// "winmm error at CALL: Errno: N" when that value is not zero, whatever the result; else
/// "winmm error at CALL: NAME" when the result is not zero; else empty (no failure).
[[nodiscard]] std::string WinmmError(const char* call, unsigned result, unsigned long last_error);

}  // namespace audio
