// Windows: no per-target limit beyond memory.

#include "resource_limits.h"

namespace pacelock {

// A Windows process's handles and threads are bounded by its memory alone.
void RaiseOpenFileLimit() {}
bool AtOpenFileLimit() { return false; }
LimitText DescribeOpenFileLimit() { return {}; }
LimitText DescribeThreadLimits() { return {}; }
LimitText DescribeMemoryLimit() { return {}; }

}  // namespace pacelock
