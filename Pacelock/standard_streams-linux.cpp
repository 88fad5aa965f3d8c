// Linux: the null device on each standard stream that the caller left closed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "standard_streams.h"

namespace pacelock {

void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the ones below it are open.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd && null_fd >= 0) (void)close(null_fd);
  }
}

}  // namespace pacelock
