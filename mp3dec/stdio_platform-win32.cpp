/*
 * Carries out the tool's file operations with the Windows C runtime where a FILE is involved, and
 * with Win32 calls for file identity, renaming and the process number. Failures therefore surface
 * in two ways: through errno for streams, and through GetLastError for renames.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "stdio_platform.h"
#include "system_file.h"

namespace mp3dec {

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return _fseeki64(file, offset, SEEK_SET) == 0;
}

void UseBinaryMode(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }

namespace {

// The volume and file number of an existing file (a folder too); false if it cannot be opened.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 asks for attributes only, and full sharing lets the open succeed beside other
  // handles, such as the input already being read. Folders can be opened only with the backup
  // flag.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  if (!FileIdentity(a, &first) || !FileIdentity(b, &second)) return false;
  // The file index is unique only within a volume and comes in two 32-bit halves, so all three
  // fields must agree.
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::FILE* CreateNewFile(const std::string& path) {
  // Without _O_BINARY each 0x0A byte of the sound would be written as two bytes.
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    // Keeps the error from _fdopen() in case _close() changes errno.
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return file;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* system_text) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  *system_text = fileio::SystemErrorText(GetLastError());
  return false;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace mp3dec
