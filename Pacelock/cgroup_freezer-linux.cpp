// Linux: the cgroup v2 freezer made for one target, beneath the cgroup the target was in, and the
// clearing of made cgroups that their owners have left.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cgroup_freezer.h"

namespace pacelock {
namespace {

constexpr std::string_view kMadePrefix = "pacelock-";

std::string ReadWhole(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  (void)close(fd);
  return text;
}

bool WriteWhole(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = write(fd, text.data(), text.size());
  (void)close(fd);
  return written == static_cast<ssize_t>(text.size());
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

// mountinfo writes a space, tab, newline and backslash in a path as a backslash and three
// octal digits.
std::string Unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      int value = 0;
      if (std::from_chars(digits.data(), digits.data() + 3, value, 8).ptr == digits.data() + 3) {
        path.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    path.push_back(field[i]);
  }
  return path;
}

// Lines of /proc/self/mountinfo: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER-OPTIONS. Only a mount of the hierarchy's root serves: the target's cgroup
// path is given from that root.
std::string FindUnifiedHierarchy() {
  const std::string mounts = ReadWhole("/proc/self/mountinfo");
  std::string_view rest = mounts;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::vector<std::string_view> fields = Fields(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size() || fields[separator + 1] != "cgroup2") continue;
    if (fields[3] == "/") return Unescaped(fields[4]);
  }
  return {};
}

const std::string& UnifiedHierarchy() {
  static const std::string found = FindUnifiedHierarchy();
  return found;
}

// The process's cgroup from its "0::" line, from the hierarchy's root; empty when it has none
// or lies outside this process's view of the hierarchy (a path through "..").
std::string CgroupOf(int pid) {
  const std::string lines = ReadWhole("/proc/" + std::to_string(pid) + "/cgroup");
  std::size_t start = lines.rfind("\n0::", std::string::npos);
  start = lines.starts_with("0::") ? 0 : (start == std::string::npos ? start : start + 1);
  if (start == std::string::npos) return {};
  std::string path = lines.substr(start + 3, lines.find('\n', start) - start - 3);
  if (!path.starts_with('/') || path.find("/..") != std::string::npos) return {};
  return path;
}

std::string Joined(const std::string& hierarchy, const std::string& cgroup) {
  return cgroup == "/" ? hierarchy : hierarchy + cgroup;
}

std::string ParentOf(const std::string& directory) {
  return directory.substr(0, directory.rfind('/'));
}

std::string MadeName(int pid) {
  return std::string{kMadePrefix} + std::to_string(getpid()) + "-" + std::to_string(pid);
}

bool IsMadeName(std::string_view name) {
  if (!name.starts_with(kMadePrefix)) return false;
  name.remove_prefix(kMadePrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789-") == std::string_view::npos &&
         name.find('-', dash + 1) == std::string_view::npos;
}

std::vector<int> ProcessesIn(const std::string& directory) {
  std::vector<int> processes;
  const std::string listed = ReadWhole(directory + "/cgroup.procs");
  const char* next = listed.data();
  const char* const end = listed.data() + listed.size();
  while (next < end) {
    int pid = 0;
    const auto [after, error] = std::from_chars(next, end, pid);
    if (error == std::errc{}) processes.push_back(pid);
    next = after + 1;
  }
  return processes;
}

bool MoveInto(const std::string& directory, int pid) {
  return WriteWhole(directory + "/cgroup.procs", std::to_string(pid));
}

// With nothing but the stack, so that the end by std::terminate can ask too. A cgroup.stat that
// cannot be read counts as one with cgroups beneath: nothing more is tried on it.
bool HasCgroupsBeneath(const char* directory) {
  std::array<char, PATH_MAX> path{};
  const int length = std::snprintf(path.data(), path.size(), "%s/cgroup.stat", directory);
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return true;
  const int fd = open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::array<char, 256> stat{};
  const ssize_t got = pread(fd, stat.data(), stat.size(), 0);
  (void)close(fd);
  if (got <= 0) return true;
  return std::string_view(stat.data(), static_cast<std::size_t>(got)).find("nr_descendants 0\n") ==
         std::string_view::npos;
}

// Moves what is in the cgroup to `parent` and removes it. A process that is ending cannot be
// moved, and keeps its cgroup in use for the moment until it has left it; a cgroup beneath
// keeps it in use until its owner is done with it.
bool EmptyAndRemove(const std::string& directory, const std::string& parent) {
  constexpr int kTries = 200;
  constexpr timespec kPause{0, 1'000'000};
  for (int tries = 0; tries < kTries; ++tries) {
    for (const int pid : ProcessesIn(directory)) (void)MoveInto(parent, pid);
    if (rmdir(directory.c_str()) == 0) return true;
    if (errno != EBUSY || HasCgroupsBeneath(directory.c_str())) return false;
    (void)nanosleep(&kPause, nullptr);
  }
  return false;
}

// A made cgroup whose owner has ended (it took its lock with it): the lock, kept while the
// cgroup is cleared, or -1 when the owner still runs or the cgroup is not one of ours.
int TakeLeftCgroup(const std::string& directory) {
  if (!IsMadeName(directory.substr(directory.rfind('/') + 1))) return -1;
  const int fd = open((directory + "/cgroup.freeze").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

// Thaws each left cgroup from `directory` up, moves what is in it to its parent and removes it.
void ClearLeftCgroups(std::string directory) {
  for (;;) {
    const int lock = TakeLeftCgroup(directory);
    if (lock < 0) return;
    (void)WriteWhole(directory + "/cgroup.freeze", "0");
    const std::string parent = ParentOf(directory);
    const bool removed = EmptyAndRemove(directory, parent);
    (void)close(lock);
    if (!removed) return;
    directory = parent;
  }
}

// Writes each process that `procs_fd` (a cgroup.procs open for reading) lists to the cgroup.procs
// open for writing as `destination`, with nothing but the stack.
void MoveListedWithoutAllocating(int procs_fd, int destination) {
  std::array<char, 4096> listed{};
  const ssize_t got = pread(procs_fd, listed.data(), listed.size(), 0);
  if (got <= 0) return;
  const char* next = listed.data();
  const char* const end = listed.data() + got;
  // A number cut off at the buffer's end has no line break after it: it waits for the next read.
  while (next < end) {
    int pid = 0;
    const auto [after, error] = std::from_chars(next, end, pid);
    if (error != std::errc{} || after == end || *after != '\n') return;
    std::array<char, 16> text{};
    const auto [text_end, text_error] = std::to_chars(text.data(), text.data() + text.size(), pid);
    if (text_error == std::errc{}) {
      (void)write(destination, text.data(), static_cast<std::size_t>(text_end - text.data()));
    }
    next = after + 1;
  }
}

}  // namespace

FreezerCgroup EnterOwnCgroup(int pid, int pidfd) {
  const std::string& hierarchy = UnifiedHierarchy();
  if (hierarchy.empty()) return {};
  // A process is named by its number in /proc and in cgroup.procs. A number is given out again
  // only after the process that had it has ended and been reaped, and then only once the
  // numbers have gone round the whole cycle (pid_max of them, 32768 at the least). So a target
  // that is still alive after a step by number was alive all through it and the step reached
  // it, not a newcomer: the gap between the two looks at the pidfd is far too short for the
  // cycle to come round.
  std::string cgroup = CgroupOf(pid);
  if (cgroup.empty() || PidfdHasEnded(pidfd)) return {};
  ClearLeftCgroups(Joined(hierarchy, cgroup));
  cgroup = CgroupOf(pid);
  if (cgroup.empty() || PidfdHasEnded(pidfd)) return {};

  FreezerCgroup made;
  made.parent = Joined(hierarchy, cgroup);
  made.path = made.parent + "/" + MadeName(pid);
  made.pid = pid;
  made.target_alone = std::to_string(pid) + "\n";
  if (mkdir(made.path.c_str(), 0755) != 0) return {};
  made.freeze_fd = open((made.path + "/cgroup.freeze").c_str(), O_WRONLY | O_CLOEXEC);
  const std::string procs_path = made.path + "/cgroup.procs";
  made.procs_fd = open(procs_path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ready =
      made.freeze_fd >= 0 && made.procs_fd >= 0 && flock(made.freeze_fd, LOCK_SH) == 0;
  if (!ready || PidfdHasEnded(pidfd) || !MoveInto(made.path, pid) || PidfdHasEnded(pidfd)) {
    LeaveOwnCgroup(made);
    return {};
  }
  return made;
}

void SetFrozen(const FreezerCgroup& cgroup, bool frozen) {
  (void)write(cgroup.freeze_fd, frozen ? "1" : "0", 1);
}

// cgroup.procs is kept open and read again from its start at each look: opening it anew
// would cost more than the hold itself.
void MoveOutOthers(const FreezerCgroup& cgroup) {
  std::array<char, 64> buffer{};
  const ssize_t got = pread(cgroup.procs_fd, buffer.data(), buffer.size(), 0);
  if (got <= 0) return;
  if (std::string_view(buffer.data(), static_cast<std::size_t>(got)) == cgroup.target_alone) {
    return;
  }
  // A process started by the target since the last look: moved while it is listed here, so
  // the number names it (see EnterOwnCgroup).
  for (const int listed : ProcessesIn(cgroup.path)) {
    if (listed != cgroup.pid) (void)MoveInto(cgroup.parent, listed);
  }
}

void LeaveOwnCgroup(FreezerCgroup& cgroup) {
  if (cgroup.path.empty()) return;
  const std::string parent = cgroup.parent;
  LeaveOwnCgroupWithoutAllocating(cgroup);
  ClearLeftCgroups(parent);
}

// The lock goes first. A throttler whose cgroup is beneath this one moves the target here
// before it looks at this lock: either the list below finds the target, or that throttler
// finds the lock free and clears this cgroup itself. A process that is ending cannot be moved,
// and keeps the cgroup in use for the moment until it has left it; a cgroup beneath keeps it in
// use until its owner is done with it.
void LeaveOwnCgroupWithoutAllocating(FreezerCgroup& cgroup) {
  if (cgroup.path.empty()) return;
  // Closing cgroup.freeze gives up the owner's lock on it.
  if (cgroup.freeze_fd >= 0) {
    (void)write(cgroup.freeze_fd, "0", 1);
    (void)close(cgroup.freeze_fd);
  }
  cgroup.freeze_fd = -1;
  std::array<char, PATH_MAX> parent_procs{};
  const int length = std::snprintf(parent_procs.data(), parent_procs.size(), "%s/cgroup.procs",
                                   cgroup.parent.c_str());
  const int destination = length > 0 && static_cast<std::size_t>(length) < parent_procs.size()
                              ? open(parent_procs.data(), O_WRONLY | O_CLOEXEC)
                              : -1;
  constexpr int kTries = 200;
  constexpr timespec kPause{0, 1'000'000};
  for (int tries = 0; tries < kTries; ++tries) {
    if (destination >= 0 && cgroup.procs_fd >= 0) {
      MoveListedWithoutAllocating(cgroup.procs_fd, destination);
    }
    if (rmdir(cgroup.path.c_str()) == 0 || errno != EBUSY) break;
    if (HasCgroupsBeneath(cgroup.path.c_str())) break;
    (void)nanosleep(&kPause, nullptr);
  }
  if (destination >= 0) (void)close(destination);
  if (cgroup.procs_fd >= 0) (void)close(cgroup.procs_fd);
  cgroup.procs_fd = -1;
  cgroup.path.clear();
}

// A pidfd turns readable when its process has ended.
bool PidfdHasEnded(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&ended, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace pacelock
