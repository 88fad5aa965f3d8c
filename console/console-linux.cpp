/*
 * Reads the local clock, writes standard error and ends the process on a signal, whose exit status
 * waits in one shared variable.
 */
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"

namespace console {
namespace {

volatile sig_atomic_t interrupt_status = 0;

// _exit may run inside a signal handler; exit, which runs atexit functions, may not.
void EndProcess(int) { _exit(interrupt_status); }

}  // namespace

LocalTime LocalTimeNow() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

void WriteToStandardError(std::string_view text) {
  ssize_t written;
  do {
    written = write(STDERR_FILENO, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

void EndOnInterrupt(int status) {
  // Set before the handlers exist, so no signal exits with the initial 0.
  interrupt_status = status;
  struct sigaction action {};
  action.sa_handler = EndProcess;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace console
