#include "messages.h"

#include <cstdio>

namespace pacelock {
namespace {

// Each progress line leaves at once, also into a pipe or a file, where standard output is
// fully buffered and the lines would otherwise wait for the end of the run.
void SendLine() { (void)std::fflush(stdout); }

}  // namespace

void PrintRunningFor(std::int32_t process_id) {
  std::printf("Running for ID %d.\n", process_id);
  SendLine();
}

void PrintThrottling(std::int32_t process_id) {
  std::printf("Process ID %d is throttling.\n", process_id);
  SendLine();
}

void PrintResuming(std::int32_t process_id) {
  std::printf("Process ID %d is resuming.\n", process_id);
  SendLine();
}

void PrintCannotOpen(std::int32_t process_id) {
  std::fprintf(stderr, "Cannot open process with ID %d.\n", process_id);
}

void PrintCannotImport() { std::fputs("Cannot import functions of NTDLL.DLL.\n", stderr); }

void PrintCannotStartThread(std::int32_t process_id) {
  std::fprintf(stderr, "Cannot start a thread for process ID %d.\n", process_id);
}

}  // namespace pacelock
