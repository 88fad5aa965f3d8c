#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stdio_platform.h"

namespace mp3dec {
namespace {

// As the kernel resolves a path: at most 40 links in a row.
constexpr int kMaxLinksFollowed = 40;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link in /proc (/dev/stdout's /proc/self/fd/1, /dev/fd/N) names an open file, whose text
// need not be a path at all ("pipe:[1234]", "/tmp/x (deleted)").
bool OnProcFileSystem(const std::string& path) {
  struct statfs system;
  return statfs(FolderOf(path).c_str(), &system) == 0 &&
         system.f_type == static_cast<decltype(system.f_type)>(PROC_SUPER_MAGIC);
}

bool ReadLink(const std::string& link, std::string* target) {
  std::string text(4096, '\0');
  const ssize_t length = readlink(link.c_str(), text.data(), text.size());
  if (length < 0 || static_cast<std::size_t>(length) == text.size()) return false;
  text.resize(static_cast<std::size_t>(length));
  *target = text[0] == '/' ? text : FolderOf(link) + "/" + text;
  return true;
}

// A stream for binary writing on a new descriptor `fd`; null with errno's text when the open
// (fd -1) or the stream failed, and the descriptor closed.
std::FILE* StreamOf(int fd, std::string* system_text) {
  std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *system_text = std::strerror(errno);
    if (fd >= 0) close(fd);
  }
  return file;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void WriteText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool RewritablePosition(std::FILE* file, std::int64_t* offset) {
  const int fd = fileno(file);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
  const off_t position = ftello(file);
  if (position < 0) return false;
  *offset = position;
  return true;
}

// POSIX streams do not translate line endings, so there is nothing to switch.
void UseBinaryMode(std::FILE*) {}

OutputPlan PlanOutput(const std::string& path) {
  std::string current = path;
  for (int links = 0; links <= kMaxLinksFollowed; ++links) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0) {
      // A name not taken yet (also a link's missing target) becomes a new file; any other
      // failure is the open's to report.
      return errno == ENOENT ? OutputPlan{false, current} : OutputPlan{true, path};
    }
    if (S_ISREG(status.st_mode)) return OutputPlan{false, current};
    if (!S_ISLNK(status.st_mode) || OnProcFileSystem(current)) return OutputPlan{true, path};
    if (!ReadLink(current, &current)) return OutputPlan{true, path};
  }
  return OutputPlan{true, path};  // a loop of links: the open reports it
}

std::FILE* CreateNewFile(const std::string& path, std::string* system_text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return StreamOf(fd, system_text);
}

std::FILE* OpenExistingForWriting(const std::string& path, std::string* system_text) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return StreamOf(fd, system_text);
}

bool RenameOver(const std::string& from, const std::string& to, std::string* system_text) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *system_text = std::strerror(errno);
  return false;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace mp3dec
