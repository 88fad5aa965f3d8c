#include "messages.h"

#include <cstdio>

namespace pacelock {

void PrintRunningFor(std::int32_t process_id) { std::printf("Running for ID %d.\n", process_id); }

void PrintThrottling(std::int32_t process_id) {
  std::printf("Process ID %d is throttling.\n", process_id);
}

void PrintResuming(std::int32_t process_id) {
  std::printf("Process ID %d is resuming.\n", process_id);
}

void PrintCannotOpen(std::int32_t process_id) {
  std::fprintf(stderr, "Cannot open process with ID %d.\n", process_id);
}

void PrintCannotImport() { std::fputs("Cannot import functions of NTDLL.DLL.\n", stderr); }

void PrintCannotStartThread(std::int32_t process_id) {
  std::fprintf(stderr, "Cannot start a thread for process ID %d.\n", process_id);
}

}  // namespace pacelock
