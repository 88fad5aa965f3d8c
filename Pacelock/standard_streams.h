#pragma once
// The standard streams as the caller left them: a closed one is given the null device.

namespace pacelock {

/// Gives each standard stream that the caller left closed the null device, before the tool
/// opens anything of its own: a descriptor opened later would otherwise take a stream's number,
/// and the tool's lines would be written into it. Call first in main.
void OpenClosedStandardStreams();

}  // namespace pacelock
