// The console interrupt on Windows: a console control handler ends the process at once.

#include <windows.h>

#include "console/interrupt.h"

namespace console {
namespace {

volatile LONG interrupt_status = 0;

// Runs on a thread of its own that the system starts for the event. TerminateProcess ends the
// tool at once, without running DLL shutdown code that could wait on the audio device.
BOOL WINAPI EndProcess(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupt_status));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void EndOnInterrupt(int status) {
  InterlockedExchange(&interrupt_status, status);
  static const BOOL installed = SetConsoleCtrlHandler(EndProcess, TRUE);
  (void)installed;
}

}  // namespace console
