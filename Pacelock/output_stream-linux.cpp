// Linux: a write to a standard stream bounded by poll, and SIGTTOU taken by the writer thread
// alone.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "output_stream.h"

namespace pacelock::output_detail {

// The write is made only once poll has said that the stream takes data; the writer keeps its
// pieces small enough for a pipe's or a terminal's free room, so that it does not block then.
WriteOutcome WriteSome(int fd, std::string_view bytes, std::chrono::milliseconds wait) {
  pollfd writable{fd, POLLOUT, 0};
  const int ready = poll(&writable, 1, static_cast<int>(wait.count()));
  if (ready == 0) return {Attempt::kNotYet, 0, 0};
  if (ready < 0) {
    if (errno == EINTR) return {Attempt::kInterrupted, 0, 0};
    return {Attempt::kFailed, 0, errno};
  }
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  if (written >= 0) return {Attempt::kWritten, static_cast<std::size_t>(written), 0};
  if (errno == EINTR) return {Attempt::kInterrupted, 0, 0};
  // A stream that the caller made non-blocking.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {Attempt::kNotYet, 0, 0};
  return {Attempt::kFailed, 0, errno};
}

}  // namespace pacelock::output_detail

namespace pacelock::output_detail {

namespace {
void ChangeTerminalStops(int how) {
  sigset_t terminal_stops;
  sigemptyset(&terminal_stops);
  sigaddset(&terminal_stops, SIGTTOU);
  (void)pthread_sigmask(how, &terminal_stops, nullptr);
}
}  // namespace

void RefuseTerminalStops() { ChangeTerminalStops(SIG_BLOCK); }
void TakeTerminalStops() { ChangeTerminalStops(SIG_UNBLOCK); }

}  // namespace pacelock::output_detail
