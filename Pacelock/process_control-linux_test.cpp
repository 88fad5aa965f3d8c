// Linux: letting a target go at an end by std::terminate, through the freezer: the target back
// in its own cgroup, running, and the cgroup made for it gone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process_control.h"

namespace pacelock {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The "0::" line's path, from the v2 hierarchy's root.
std::string CgroupOf(pid_t pid) {
  const std::string lines = ReadFile("/proc/" + std::to_string(pid) + "/cgroup");
  const std::size_t start = lines.starts_with("0::") ? 0 : lines.find("\n0::") + 1;
  return lines.substr(start + 3, lines.find('\n', start) - start - 3);
}

// The cgroup made for it goes too when a case fails halfway (a frozen process still ends by
// SIGKILL).
struct SleepingChild {
  pid_t pid = fork();
  std::string made_cgroup;  // its directory, once made
  SleepingChild() {
    if (pid == 0) {
      for (;;) pause();
    }
  }
  ~SleepingChild() {
    (void)kill(pid, SIGKILL);
    (void)waitpid(pid, nullptr, 0);
    if (!made_cgroup.empty()) (void)rmdir(made_cgroup.c_str());
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
};

std::string UnifiedHierarchy() {
  for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
    if (std::filesystem::exists(std::string(root) + "/cgroup.procs")) return root;
  }
  return {};
}

// Held through the freezer (this machine offers it: a run without it fails here), the target
// is moved into a cgroup of its own; the end leaves it where it was, out of every hold.
TEST(LetGoWithoutAllocating, MovesTheTargetBackAndRemovesItsCgroup) {
  const std::string hierarchy = UnifiedHierarchy();
  ASSERT_FALSE(hierarchy.empty()) << "no cgroup v2 hierarchy";
  SleepingChild child;
  ASSERT_GT(child.pid, 0);
  const std::string own_cgroup = CgroupOf(child.pid);
  FindProcessControlRoutines();
  const ProcessHandle taken = OpenForThrottling(static_cast<std::uint32_t>(child.pid));
  ASSERT_TRUE(taken.IsOpen());
  const std::string made = CgroupOf(child.pid);
  child.made_cgroup = hierarchy + made;
  ASSERT_EQ(made.substr(0, made.rfind('/')), own_cgroup == "/" ? "" : own_cgroup)
      << "not held through a cgroup of its own";
  ASSERT_TRUE(made.substr(made.rfind('/') + 1).starts_with("pacelock-"));
  SuspendProcess(taken);
  SuspendProcess(taken);
  // Asked for at once; cgroup.events says "frozen 1" only once every task has stopped.
  ASSERT_EQ(ReadFile(hierarchy + made + "/cgroup.freeze"), "1\n")
      << "the holds did not freeze the target's cgroup";

  LetGoWithoutAllocating(taken);

  // Out of the frozen cgroup is out of the hold: a process moved out of one thaws.
  EXPECT_EQ(CgroupOf(child.pid), own_cgroup);
  EXPECT_FALSE(std::filesystem::exists(hierarchy + made));
}

}  // namespace
}  // namespace pacelock
