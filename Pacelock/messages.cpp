// The tool's lines, formatted and handed to the output one whole line at a time.

#include "messages.h"

#include <array>
#include <cstdio>

#include "output.h"
#include "resource_limits.h"

namespace pacelock {
namespace {

// Each line is handed to the output as a whole, also into a pipe or a file, where it leaves at
// once instead of waiting in a buffer for the end of the run.
void EmitWithId(Stream stream, const char* format, std::int32_t process_id) {
  std::array<char, 80> line{};
  const int length = std::snprintf(line.data(), line.size(), format, process_id);
  if (length > 0) Emit(stream, std::string_view(line.data(), static_cast<std::size_t>(length)));
}

void EmitLimit(const char* format, const LimitText& limit, std::size_t started,
               std::size_t targets) {
  if (limit[0] == '\0') return;
  std::array<char, 320> line{};
  const int length = std::snprintf(line.data(), line.size(), format, limit.data(),
                                   static_cast<int>(started), static_cast<int>(targets));
  if (length > 0)
    Emit(Stream::kErr, std::string_view(line.data(), static_cast<std::size_t>(length)));
}

}  // namespace

void PrintRunningFor(std::int32_t process_id) {
  EmitWithId(Stream::kOut, "Running for ID %d.\n", process_id);
}

void PrintThrottling(std::int32_t process_id) {
  EmitWithId(Stream::kOut, "Process ID %d is throttling.\n", process_id);
}

void PrintResuming(std::int32_t process_id) {
  EmitWithId(Stream::kOut, "Process ID %d is resuming.\n", process_id);
}

void PrintCannotOpen(std::int32_t process_id) {
  EmitWithId(Stream::kErr, "Cannot open process with ID %d.\n", process_id);
}

void PrintCannotImport() { Emit(Stream::kErr, "Cannot import functions of NTDLL.DLL.\n"); }

void PrintCannotStartThread(std::int32_t process_id) {
  EmitWithId(Stream::kErr, "Cannot start a thread for process ID %d.\n", process_id);
}

void PrintOpenFileLimit(std::size_t started, std::size_t targets) {
  EmitLimit("The open-file limit (%s) stops the start after %d of %d targets.\n",
            DescribeOpenFileLimit(), started, targets);
}

void PrintThreadLimits(std::size_t started, std::size_t targets) {
  EmitLimit("The limits on threads and memory (%s) stop the start after %d of %d targets.\n",
            DescribeThreadLimits(), started, targets);
}

}  // namespace pacelock
