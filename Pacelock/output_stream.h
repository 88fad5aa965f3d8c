#pragma once
// The seam between the output's queue and writer (output.cpp) and the system's streams.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace pacelock::output_detail {

enum class Attempt {
  kWritten,      // `written` bytes went out
  kNotYet,       // the stream took nothing within the wait
  kInterrupted,  // a signal came first (a terminal's SIGTTOU to a background job among them)
  kFailed,       // the stream refused the bytes for good: `error` is the system's code
};

struct WriteOutcome {
  Attempt attempt = Attempt::kNotYet;
  std::size_t written = 0;
  int error = 0;
};

/// Writes a leading part of `bytes` to standard output (`fd` 1) or error (2), waiting at most
/// `wait` for the stream to take any. On Windows the wait cannot be bounded: a write into a
/// pipe nobody reads blocks the writer thread (the end is not held up, since the main thread
/// gives up waiting for it).
[[nodiscard]] WriteOutcome WriteSome(int fd, std::string_view bytes,
                                     std::chrono::milliseconds wait);

}  // namespace pacelock::output_detail

namespace pacelock::output_detail {

/// A terminal that refuses a background job's write sends SIGTTOU to the job, and only a
/// thread that takes the signal has its write interrupted; any other gets its write restarted
/// at once, again and again. So the writer alone takes SIGTTOU: the main thread refuses it
/// before the other threads start (they inherit that), the writer takes it. Nothing on Windows.
void RefuseTerminalStops();
void TakeTerminalStops();

}  // namespace pacelock::output_detail
