/*
 * Does the program's console, stream and file work through the Win32 API and the C runtime,
 * widening UTF-8 names just before each system call. PlanOutput chooses an output's route: a disk
 * file or free name is written with CreateNewFile under a temporary name and moved into place by
 * RenameOver, while anything else goes through OpenExistingForWriting.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fileio/system_error.h"
#include "fileio/wide_text-win32.h"
#include "stdio_platform.h"

namespace mp3dec {
namespace {

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// The path of the file of the disk (not a folder) that `path` opens, with links followed, in
// `*final_path`; false for a device such as NUL, a named pipe, or a name that cannot be opened.
bool FindDiskFile(const std::wstring& path, std::wstring* final_path) {
  // Access 0 is enough to query type, attributes and final path, and opens the file without
  // reading or changing it.
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(handle, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  std::wstring resolved(32768, L'\0');
  // On success the length leaves out the terminator; 0 means failure, and a value not below the
  // buffer's size means the path did not fit. Both fall back to the path as given.
  const DWORD length =
      GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  CloseHandle(handle);
  if (length > 0 && length < resolved.size()) {
    resolved.resize(length);
    *final_path = resolved;
  } else {
    *final_path = path;
  }
  return disk_file;
}

// A missing folder also counts as free, so creating the file there reports the error. Other
// failures, such as denied access, count as taken.
bool NameIsFree(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Starts at 1 to skip the program's name; if the split failed, the list stays empty.
  for (int i = 1; wide != nullptr && i < count; ++i) {
    arguments.push_back(fileio::Utf8FromWide(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}

void WriteText(std::FILE* stream, std::string_view text) {
  // The console call bypasses the stream's buffer, so text already buffered must go out first to
  // keep the order.
  std::fflush(stream);
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = fileio::WideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return _fseeki64(file, offset, SEEK_SET) == 0;
}

bool RewritablePosition(std::FILE* file, std::int64_t* offset) {
  if (GetFileType(HandleOf(file)) != FILE_TYPE_DISK) return false;
  const std::int64_t position = _ftelli64(file);
  if (position < 0) return false;
  *offset = position;
  return true;
}

// In text mode the C runtime would write each 0x0A byte of sound as 0x0D 0x0A.
void UseBinaryMode(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }

OutputPlan PlanOutput(const std::string& path) {
  const std::wstring wide = fileio::WideFromUtf8(path);
  // Must come before FindDiskFile, which returns false for a missing file too and would send a new
  // name down the write-through route.
  if (NameIsFree(wide)) return OutputPlan{false, path};
  std::wstring final_path;
  if (FindDiskFile(wide, &final_path)) return OutputPlan{false, fileio::Utf8FromWide(final_path)};
  return OutputPlan{true, path};
}

std::FILE* CreateNewFile(const std::string& path, std::string* system_text) {
  const int fd = _wopen(fileio::WideFromUtf8(path).c_str(),
                        _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *system_text = std::strerror(errno);
    if (fd >= 0) _close(fd);
  }
  return file;
}

std::FILE* OpenExistingForWriting(const std::string& path, std::string* system_text) {
  const HANDLE handle =
      CreateFileW(fileio::WideFromUtf8(path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *system_text = fileio::SystemErrorText(GetLastError());
    return nullptr;
  }
  // Ownership moves from the handle to the descriptor, then to the stream. Each failure closes
  // just the current owner, since closing the descriptor closes the handle too.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    *system_text = std::strerror(errno);
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    *system_text = std::strerror(errno);
    _close(fd);
  }
  return file;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* system_text) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so the temporary file has to be
  // on the target's volume.
  if (MoveFileExW(fileio::WideFromUtf8(from).c_str(), fileio::WideFromUtf8(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  *system_text = fileio::SystemErrorText(GetLastError());
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileW(fileio::WideFromUtf8(path).c_str()); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace mp3dec
