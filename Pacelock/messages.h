#pragma once

#include <cstdint>

namespace pacelock {

// The tool's progress lines (standard output) and failure lines (standard error). Each line is
// written out as it happens, whatever standard output is.
void PrintRunningFor(std::int32_t process_id);
void PrintThrottling(std::int32_t process_id);
void PrintResuming(std::int32_t process_id);
void PrintCannotOpen(std::int32_t process_id);
void PrintCannotImport();
void PrintCannotStartThread(std::int32_t process_id);

}  // namespace pacelock
