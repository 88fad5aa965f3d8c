#pragma once
// The command line, the console and the file operations whose form differs between Windows and
// POSIX. Names and texts are UTF-8 on both (UTF-16 for the system on Windows). Failures give
// the system's text for the error, without the operation's name.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mp3dec {

/// The arguments after the program's name, in UTF-8 (on Windows from the wide command line,
/// so that names outside the ANSI code page arrive whole).
[[nodiscard]] std::vector<std::string> CommandLineArguments(int argc, char** argv);

/// Writes `text` to `stream` (standard output or standard error): to a Windows console as its
/// characters, elsewhere as its bytes.
void WriteText(std::FILE* stream, std::string_view text);

/// Moves `file` to the absolute byte `offset`, also past 2 GiB. Returns false with errno set.
[[nodiscard]] bool SeekFile(std::FILE* file, std::int64_t offset);

/// Where the next write to `file` lands, when a later seek back there can rewrite what it
/// wrote: a disk file not opened for appending. False for a pipe, a terminal, a device.
[[nodiscard]] bool RewritablePosition(std::FILE* file, std::int64_t* offset);

/// Makes `file` (standard output) pass bytes unchanged, with no line-ending translation.
void UseBinaryMode(std::FILE* file);

/// How a WAV file is put at a path the user named.
struct OutputPlan {
  /// A device, a FIFO, a named pipe, a link to standard output: opened and written as it is.
  bool write_through = false;
  /// Otherwise the regular file (or the name not taken yet) to replace, with symbolic links
  /// followed, so that the file a link points to is replaced and the link kept.
  std::string file_path;
};
[[nodiscard]] OutputPlan PlanOutput(const std::string& path);

/// Creates `path` for binary writing; fails (null, `*system_text` set) if it exists already.
[[nodiscard]] std::FILE* CreateNewFile(const std::string& path, std::string* system_text);

/// Opens an existing `path` (a device, a FIFO) for binary writing as it is, without truncating
/// or replacing it. Returns null with `*system_text` set on failure.
[[nodiscard]] std::FILE* OpenExistingForWriting(const std::string& path, std::string* system_text);

/// Renames `from` to `to`, replacing a file `to` in one step.
[[nodiscard]] bool RenameOver(const std::string& from, const std::string& to,
                              std::string* system_text);

/// Removes the file `path`; a failure is ignored.
void RemoveFile(const std::string& path);

/// The running process's number, which tells its temporary files from another run's.
[[nodiscard]] unsigned long ProcessId();

}  // namespace mp3dec
