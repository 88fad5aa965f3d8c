// A busy child for the throttler's system tests. Prints its own process identifier (under
// Wine, the Windows one), then spins on the CPU and every 50 ms of wall-clock time prints
// "<milliseconds since start> <work units done>", flushed, so that a test can tell how much
// CPU time it got without help from the system. Ends by itself after the given number of
// seconds (default 60), so that a failed test leaves no spinning process behind. With "idle"
// after the seconds it sleeps between its reports instead of spinning.
// `suspend ID` and `resume ID` instead suspend or resume that process once, as its owner would
// (NtSuspendProcess or SIGSTOP; NtResumeProcess or SIGCONT), print "done" and end.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "process_control.h"

namespace {

constexpr std::chrono::milliseconds kReportInterval{50};

void DoOneUnit() {
  static volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < 20000; ++i) sink = sink + i;
}

int SuspendOrResume(const char* action, const char* id) {
  const auto process_id = static_cast<std::uint32_t>(std::strtoul(id, nullptr, 10));
  pacelock::FindProcessControlRoutines();
  const pacelock::ProcessHandle process = pacelock::OpenForSuspendResume(process_id);
  if (!pacelock::CanSuspendAndResume() || !process.IsOpen()) return 1;
  if (std::strcmp(action, "suspend") == 0) {
    pacelock::SuspendProcess(process);
  } else {
    pacelock::ResumeProcess(process);
  }
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && (std::strcmp(argv[1], "suspend") == 0 || std::strcmp(argv[1], "resume") == 0)) {
    return SuspendOrResume(argv[1], argv[2]);
  }
  using Clock = std::chrono::steady_clock;
  const int lifetime_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const bool idle = argc > 2 && std::strcmp(argv[2], "idle") == 0;
  std::printf("%" PRIu32 "\n", pacelock::CurrentProcessId());
  std::fflush(stdout);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(lifetime_seconds);
  Clock::time_point next_report = start + kReportInterval;
  std::uint64_t units = 0;
  for (;;) {
    if (idle) {
      std::this_thread::sleep_until(next_report);
    } else {
      DoOneUnit();
      ++units;
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) return 0;
    if (now < next_report) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    std::printf("%lld %" PRIu64 "\n", static_cast<long long>(elapsed.count()), units);
    if (std::fflush(stdout) != 0) return 1;
    next_report = now + kReportInterval;
  }
}
