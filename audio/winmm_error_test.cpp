// The wave output's error texts: the last-error value before the result, and the result codes'
// names.

#include "winmm_error.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

// Each row goes through WinmmError with the call name held fixed, so a mismatch comes from the
// choice between the two codes or from the name lookup.
TEST(WinmmError, TheLastErrorWinsOverTheResultElseTheResultIsNamed) {
  struct Case {
    unsigned result;
    unsigned long last_error;
    // Empty when neither code reports a failure.
    std::string text;
  };
  // With {2, 1168} both codes are set and the text carries only 1168; {0, 5} is still an error
  // although the result is zero. 3, 11 and 36 have no entry in the name table, so they come out as
  // numbers.
  const Case cases[] = {
      {0, 0, ""},
      {0, 5, "winmm error at waveOutOpen: Errno: 5"},
      {2, 1168, "winmm error at waveOutOpen: Errno: 1168"},
      {1, 0, "winmm error at waveOutOpen: MMSYSERR_ERROR"},
      {2, 0, "winmm error at waveOutOpen: MMSYSERR_BADDEVICEID"},
      {4, 0, "winmm error at waveOutOpen: MMSYSERR_ALLOCATED"},
      {5, 0, "winmm error at waveOutOpen: MMSYSERR_INVALIDHANDLE"},
      {6, 0, "winmm error at waveOutOpen: MMSYSERR_NODRIVER"},
      {7, 0, "winmm error at waveOutOpen: MMSYSERR_NOMEM"},
      {32, 0, "winmm error at waveOutOpen: WAVEERR_BADFORMAT"},
      {33, 0, "winmm error at waveOutOpen: WAVEERR_STILLPLAYING"},
      {34, 0, "winmm error at waveOutOpen: WAVEERR_UNPREPARED"},
      {35, 0, "winmm error at waveOutOpen: WAVEERR_SYNC"},
      {3, 0, "winmm error at waveOutOpen: MMRESULT (3)"},
      {11, 0, "winmm error at waveOutOpen: MMRESULT (11)"},
      {36, 0, "winmm error at waveOutOpen: MMRESULT (36)"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed pair tells which
    // row failed.
    EXPECT_EQ(WinmmError("waveOutOpen", c.result, c.last_error), c.text)
        << c.result << " " << c.last_error;
  }
  // A second call name shows that the prefix follows the argument.
  EXPECT_EQ(WinmmError("waveOutPrepareHeader", 7, 0),
            "winmm error at waveOutPrepareHeader: MMSYSERR_NOMEM");
}

}  // namespace
}  // namespace audio
