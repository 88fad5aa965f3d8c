#pragma once
// Linux only: a cgroup v2 freezer made for one target process. A frozen cgroup holds its
// processes without a signal: the process's parent, terminal and tracer see nothing, a stop of
// its own stays as it is, and a frozen ancestor holds it whatever its own cgroup says, so that
// holds nest. Each cgroup that Pacelock makes is named pacelock-OWNER-TARGET and sits directly
// beneath the cgroup the target was in; its owner keeps a shared lock on its cgroup.freeze for
// as long as it runs, so that a made cgroup whose lock can be taken has been left by its owner.

#include <string>

namespace pacelock {

/// Whether the process of `pidfd` has ended (zombie or reaped); a signal that interrupts the
/// look is no answer, so it looks again.
[[nodiscard]] bool PidfdHasEnded(int pidfd);

/// One made cgroup; none (an empty path) when the target has none.
struct FreezerCgroup {
  std::string path;          // the made cgroup's directory
  std::string parent;        // the cgroup the target came from
  int pid = 0;               // the target's
  std::string target_alone;  // what cgroup.procs says while the target is alone in it
  int freeze_fd = -1;        // cgroup.freeze, written 1 and 0; holds the owner's lock
  int procs_fd = -1;         // cgroup.procs, read again at each look for what the target starts
};

/// Makes the target's own cgroup and moves the target there, keeping two descriptors open;
/// none when the system offers no
/// writable cgroup v2 hierarchy, denies the cgroup or the move, or the target ends meanwhile
/// (nothing made is left then). `pidfd` is the target's, to tell that `pid` still names it.
/// Made cgroups that their owners left on the target's way up are cleared first.
[[nodiscard]] FreezerCgroup EnterOwnCgroup(int pid, int pidfd);

/// Freezes or thaws the cgroup.
void SetFrozen(const FreezerCgroup& cgroup, bool frozen);

/// Moves every process in the cgroup but the target (the ones the target started: they are born
/// in its cgroup) back to the cgroup the target came from.
void MoveOutOthers(const FreezerCgroup& cgroup);

/// Thaws the cgroup, moves whatever is in it back to where the target came from, removes it and
/// closes it; then clears made cgroups that their owners have left, upwards. A cgroup that
/// another throttler has made beneath this one keeps its place (and the target in it): that one
/// moves the target here when it ends and finds this one left, and clears it then.
void LeaveOwnCgroup(FreezerCgroup& cgroup);

/// LeaveOwnCgroup but for the clearing of left cgroups above, for an end that cannot allocate
/// (std::terminate) as well as for LeaveOwnCgroup itself: thaws the cgroup, moves
/// whatever is in it back to where the target came from, removes it and closes it, through the
/// descriptors and paths the record holds. Made cgroups left above it by other owners stay
/// until a later run on the target clears them.
void LeaveOwnCgroupWithoutAllocating(FreezerCgroup& cgroup);

}  // namespace pacelock
