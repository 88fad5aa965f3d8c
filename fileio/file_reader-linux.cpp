/*
 * Implements the file operations on POSIX descriptors, which travel inside SystemFile's handle. A
 * file is opened first, then read or repositioned, and closed once. Failures put the system's
 * message in system_text, which is left untouched on success.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system_file.h"

namespace fileio {

std::string SystemErrorText(unsigned long error_number) {
  return std::strerror(static_cast<int>(error_number));
}

bool OpenSystemFile(const std::string& name, SystemFile* file, std::string* system_text) {
  int fd;
  // A signal can interrupt open before it finishes; that is retried, not reported.
  do {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *system_text = SystemErrorText(errno);
    return false;
  }
  file->handle = fd;
  return true;
}

std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                              std::string* system_text) {
  ssize_t count;
  do {
    // May return fewer bytes than asked for; 0 means end of file and sets no error text.
    count = read(static_cast<int>(file.handle), buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) *system_text = SystemErrorText(errno);
  return count;
}

bool SeekSystemFile(SystemFile file, std::int64_t offset, std::string* system_text) {
  if (lseek(static_cast<int>(file.handle), offset, SEEK_SET) < 0) {
    *system_text = SystemErrorText(errno);
    return false;
  }
  return true;
}

void CloseSystemFile(SystemFile file) { close(static_cast<int>(file.handle)); }

}  // namespace fileio
