// The console interrupt on Linux: the ending signals' handler ends the process at once.

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "console/interrupt.h"

namespace console {
namespace {

volatile sig_atomic_t interrupt_status = 0;

void EndProcess(int) { _exit(interrupt_status); }

}  // namespace

void EndOnInterrupt(int status) {
  interrupt_status = status;
  struct sigaction action {};
  action.sa_handler = EndProcess;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaction(signal_number, &action, nullptr);
}

}  // namespace console
