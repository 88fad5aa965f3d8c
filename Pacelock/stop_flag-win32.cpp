// Windows: the interrupt and console handlers, and the event and timers that wake every sleeper
// at once.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "stop_flag.h"
#include "stop_flag_platform.h"

namespace pacelock {
namespace {

std::atomic<bool> interrupt_seen{false};

// Manual-reset and never reset: once set, every wait on it returns at once. Null when it could
// not be created.
HANDLE stop_event = nullptr;

// Not in every SDK's headers; systems without it refuse the flag and get a normal timer.
constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;
constexpr std::chrono::milliseconds kSliceWithoutEvent{5};

void OnInterrupt(int) { RequestStop(); }

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      // The first goes on to the runtime, which resets SIGINT to its default action and calls
      // OnInterrupt. A later one would then end the process at once, so it ends here.
      return interrupt_seen.exchange(true) ? TRUE : FALSE;
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    default:
      // Close, logoff and shutdown: the system ends the process when this returns, so hold it
      // until main has made the final resume pass and ended the process itself.
      RequestStop();
      Sleep(INFINITE);
      return TRUE;
  }
}

class WaitableTimer {
 public:
  WaitableTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution,
                                       TIMER_ALL_ACCESS)) {
    if (handle_ == nullptr) handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~WaitableTimer() {
    if (handle_ != nullptr) (void)CloseHandle(handle_);
  }
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Each waiting thread has its own timer, so that workers never share one.
HANDLE ThisThreadTimer() {
  thread_local WaitableTimer timer;
  return timer.handle();
}

bool WaitWithTimer(std::chrono::nanoseconds remaining) {
  const HANDLE timer = ThisThreadTimer();
  if (timer == nullptr || stop_event == nullptr) return false;
  LARGE_INTEGER due;
  due.QuadPart = -((remaining.count() + 99) / 100);  // relative, in 100 ns units
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
  const HANDLE handles[] = {stop_event, timer};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_FAILED;
}

}  // namespace

void stop_flag_detail::WakeWaiters() {
  if (stop_event != nullptr) (void)SetEvent(stop_event);
}

void stop_flag_detail::WaitForWakeOrTimeout(std::chrono::nanoseconds remaining) {
  if (WaitWithTimer(remaining)) return;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  if (stop_event != nullptr) {
    (void)WaitForSingleObject(stop_event, static_cast<DWORD>(milliseconds.count()));
  } else {
    Sleep(static_cast<DWORD>(std::min(milliseconds, kSliceWithoutEvent).count()));
  }
}

// Windows has no job control: nothing asks the tool to pause.
bool PausePending() { return false; }
void CarryOutPause() {}

void InstallStopHandlers() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)std::signal(SIGINT, OnInterrupt);
  (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace pacelock
