// The clock and standard error on Linux.

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "console.h"

namespace console {
namespace {

// How long a full standard error may take no data before the rest of the line is given up.
constexpr int kFullStreamWaitMilliseconds = 2000;

}  // namespace

LocalTime LocalTimeNow() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

void WriteToStandardError(std::string_view text) {
  // A reader that went away must not turn the failure into a death by signal: the write fails
  // instead, and the tool still ends with its status.
  (void)signal(SIGPIPE, SIG_IGN);
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      // Standard error may be non-blocking (its mode is shared with whoever passed it on).
      pollfd room{STDERR_FILENO, POLLOUT, 0};
      if (poll(&room, 1, kFullStreamWaitMilliseconds) <= 0) return;
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace console
