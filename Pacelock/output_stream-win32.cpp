// Windows: a write to a standard stream through the C runtime, in its text mode.

#include <io.h>

#include <cerrno>
#include <climits>

#include "output_stream.h"

namespace pacelock::output_detail {

// _write keeps the runtime's text mode: each line break goes out as CR LF, as printf wrote it.
WriteOutcome WriteSome(int fd, std::string_view bytes, std::chrono::milliseconds) {
  const auto size = static_cast<unsigned>(bytes.size() < INT_MAX ? bytes.size() : INT_MAX);
  const int written = _write(fd, bytes.data(), size);
  if (written >= 0) return {Attempt::kWritten, static_cast<std::size_t>(written), 0};
  if (errno == EINTR) return {Attempt::kInterrupted, 0, 0};
  return {Attempt::kFailed, 0, errno};
}

}  // namespace pacelock::output_detail

namespace pacelock::output_detail {

// Windows has no job control.
void RefuseTerminalStops() {}
void TakeTerminalStops() {}

}  // namespace pacelock::output_detail
