#pragma once
// The system's limits on what the tool holds per target: a descriptor (Linux's pidfd) and a
// thread each.

#include <array>

namespace pacelock {

/// Raises the soft open-file limit to the hard one, as programs that hold a descriptor per
/// object do. Nothing on Windows, whose handles have no such limit. Call before opening
/// anything.
void RaiseOpenFileLimit();

/// Whether the open-file limit is why a process could not be opened: no descriptor can be
/// opened now. Never on Windows.
[[nodiscard]] bool AtOpenFileLimit();

/// A limit as the user sets it, for a message ("ulimit -n 1024"); empty on Windows.
using LimitText = std::array<char, 160>;
[[nodiscard]] LimitText DescribeOpenFileLimit();
/// The limits that bound the number of threads: the user's processes, the system's threads and
/// the address space each thread's stack takes from.
[[nodiscard]] LimitText DescribeThreadLimits();
[[nodiscard]] LimitText DescribeMemoryLimit();

}  // namespace pacelock
