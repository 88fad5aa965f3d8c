// Stand-in: whether a program that catches every real-time signal is reached by each one that
// another host process sends it.
//
// The program installs one handler for SIGRTMIN to SIGRTMAX, prints "ready" and waits; the
// handler ends it with status 0. realtime_signals.py sends it the host's SIGRTMIN, SIGRTMIN+7
// and SIGRTMAX in turn. Natively each one is caught (status 0). Under qemu-aarch64 SIGRTMIN
// (34) is not delivered to the program: QEMU keeps the host's first real-time signal for its own
// use, and the process ends by that signal (status -34); SIGRTMIN+7 and SIGRTMAX are caught.

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

void OnRealtimeSignal(int) { _exit(0); }

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = OnRealtimeSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaction(signal_number, &action, nullptr);
  }
  std::puts("ready");
  std::fflush(stdout);
  sleep(10);
  return 1;
}
