// Stand-in: what /proc/PID/status shows of a program's signal dispositions under the emulator.
//
// The program waits a second, then installs a SIGINT handler and ignores SIGPIPE, as Pacelock
// does at its start, and waits another second. Read before and after, its SigCgt and SigIgn
// lines tell what a test can learn from /proc: natively SigCgt gains SIGINT; under qemu-aarch64
// SigCgt has SIGINT from the very start (QEMU catches every signal to hand it to the emulated
// program), and only SigIgn changes (QEMU ignores a signal on the host when the program
// ignores it).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void OnInterrupt(int) {}

void PrintDispositions(const char* when) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0 && line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const bool interrupt = (mask >> (SIGINT - 1)) & 1;
    const bool pipe = (mask >> (SIGPIPE - 1)) & 1;
    std::printf("%-7s %s SIGINT %d SIGPIPE %d\n", when, line.substr(0, 7).c_str(), interrupt, pipe);
  }
}

}  // namespace

int main() {
  PrintDispositions("before");
  sleep(1);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  PrintDispositions("after");
  return 0;
}
