#pragma once
// The tool's progress lines (standard output) and failure lines (standard error). Each line is
// written out as it happens, whatever standard output is.

#include <cstddef>
#include <cstdint>

namespace pacelock {

void PrintRunningFor(std::int32_t process_id);
void PrintThrottling(std::int32_t process_id);
void PrintResuming(std::int32_t process_id);
void PrintCannotOpen(std::int32_t process_id);
void PrintCannotImport();
void PrintCannotStartThread(std::int32_t process_id);

// Lines that name a system limit which the start has met, with the number of targets started
// before it of the number listed. Nothing when the platform names no such limit.
void PrintOpenFileLimit(std::size_t started, std::size_t targets);
void PrintThreadLimits(std::size_t started, std::size_t targets);

}  // namespace pacelock
