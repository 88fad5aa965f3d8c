// Windows: nothing to do for a closed standard stream.

#include "standard_streams.h"

namespace pacelock {

// The tool opens no C runtime descriptors of its own, and the system's handles never take the
// numbers of the standard streams: a closed stream costs its lines and nothing else.
void OpenClosedStandardStreams() {}

}  // namespace pacelock
