/*
 * Carries out the tool's file operations with POSIX calls, leaving the reason for a failed seek or
 * creation in errno and returning that of a failed rename as text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stdio_platform.h"

namespace mp3dec {

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// POSIX streams do not translate line endings, so there is nothing to switch.
void UseBinaryMode(std::FILE*) {}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // A path that cannot be examined, such as an output not yet created, counts as different.
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::FILE* CreateNewFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close() may change errno, and the caller reports the error from fdopen().
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* system_text) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *system_text = std::strerror(errno);
  return false;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace mp3dec
