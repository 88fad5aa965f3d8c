// Linux: the open-file limit raised and told, and the limits on threads and memory told in the
// shell's ulimit terms.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "resource_limits.h"

namespace pacelock {
namespace {

// Appends "ulimit -X value" (the soft limit, in the unit the shell's ulimit shows) to `text`.
void AppendUlimit(LimitText& text, char option, int resource, rlim_t unit) {
  rlimit limit{};
  std::size_t used = 0;
  while (used < text.size() && text[used] != '\0') ++used;
  const char* separator = used == 0 ? "" : ", ";
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    (void)std::snprintf(text.data() + used, text.size() - used, "%sulimit -%c unlimited", separator,
                        option);
  } else {
    (void)std::snprintf(text.data() + used, text.size() - used, "%sulimit -%c %" PRIuMAX, separator,
                        option, static_cast<std::uintmax_t>(limit.rlim_cur / unit));
  }
}

// The system-wide limit on threads, read once it is needed.
long ThreadsMax() {
  std::FILE* file = std::fopen("/proc/sys/kernel/threads-max", "re");
  if (file == nullptr) return -1;
  long value = -1;
  if (std::fscanf(file, "%ld", &value) != 1) value = -1;
  (void)std::fclose(file);
  return value;
}

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

bool AtOpenFileLimit() {
  const int spare = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (spare >= 0) {
    (void)close(spare);
    return false;
  }
  return errno == EMFILE;
}

LimitText DescribeOpenFileLimit() {
  LimitText text{};
  AppendUlimit(text, 'n', RLIMIT_NOFILE, 1);
  return text;
}

LimitText DescribeThreadLimits() {
  LimitText text{};
  AppendUlimit(text, 'u', RLIMIT_NPROC, 1);
  std::size_t used = 0;
  while (used < text.size() && text[used] != '\0') ++used;
  const long threads_max = ThreadsMax();
  if (threads_max >= 0) {
    (void)std::snprintf(text.data() + used, text.size() - used, ", kernel.threads-max %ld",
                        threads_max);
  }
  AppendUlimit(text, 'v', RLIMIT_AS, 1024);
  return text;
}

LimitText DescribeMemoryLimit() {
  LimitText text{};
  AppendUlimit(text, 'v', RLIMIT_AS, 1024);
  return text;
}

}  // namespace pacelock
