// The file reader's system calls on Linux: descriptors opened close-on-exec, reads and writes
// retried after a signal, and a temporary file with no name (O_TMPFILE where the file system has
// it).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fileio/system_error.h"
#include "system_file.h"

namespace fileio {
namespace {

int AsDescriptor(SystemFile file) { return static_cast<int>(file.handle); }

// The same file of the disk (a regular file or a disk device). A terminal, a pipe or a device
// such as /dev/null holds nothing that a write could destroy.
bool SameDiskFile(const struct stat& a, const struct stat& b) {
  return (S_ISREG(a.st_mode) || S_ISBLK(a.st_mode)) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder for temporary files: $TMPDIR as the convention has it, else /tmp.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A file system without O_TMPFILE gets a named file that is removed at once.
int CreateAndRemoveNamedFile(const std::string& folder) {
  std::string pattern = folder + "/mp3dec-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.data());
  return fd;
}

// The end of every open: a new descriptor into `*file`, or on a failure (-1) errno's text.
bool KeepDescriptor(int fd, SystemFile* file, std::string* system_text) {
  if (fd < 0) {
    *system_text = SystemErrorText(errno);
    return false;
  }
  file->handle = fd;
  return true;
}

}  // namespace

bool OpenSystemFile(const std::string& name, SystemFile* file, std::string* system_text) {
  int fd;
  do {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return KeepDescriptor(fd, file, system_text);
}

std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                              std::string* system_text) {
  ssize_t count;
  do {
    count = read(AsDescriptor(file), buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) *system_text = SystemErrorText(errno);
  return count;
}

bool SeekSystemFile(SystemFile file, std::int64_t offset, std::string* system_text) {
  if (lseek(AsDescriptor(file), offset, SEEK_SET) < 0) {
    *system_text = SystemErrorText(errno);
    return false;
  }
  return true;
}

void CloseSystemFile(SystemFile file) { close(AsDescriptor(file)); }

bool DuplicateStandardInput(SystemFile* file, std::string* system_text) {
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return KeepDescriptor(fd, file, system_text);
}

bool SeekablePosition(SystemFile file, std::int64_t* offset) {
  struct stat status;
  if (fstat(AsDescriptor(file), &status) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
    return false;
  }
  const off_t position = lseek(AsDescriptor(file), 0, SEEK_CUR);
  if (position < 0) return false;
  *offset = position;
  return true;
}

bool CreateTemporarySystemFile(SystemFile* file, std::string* system_text) {
  const std::string folder = TemporaryFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = CreateAndRemoveNamedFile(folder);
  }
  return KeepDescriptor(fd, file, system_text);
}

bool WriteSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t size,
                     std::string* system_text) {
  while (size > 0) {
    const ssize_t count = write(AsDescriptor(file), bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      *system_text = SystemErrorText(count < 0 ? errno : EIO);
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool IsSystemFileNamed(SystemFile file, const std::string& name) {
  struct stat open_file, named;
  return fstat(AsDescriptor(file), &open_file) == 0 && stat(name.c_str(), &named) == 0 &&
         SameDiskFile(open_file, named);
}

bool IsStandardOutputSystemFile(SystemFile file) {
  struct stat open_file, output;
  return fstat(AsDescriptor(file), &open_file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
         SameDiskFile(open_file, output);
}

}  // namespace fileio
