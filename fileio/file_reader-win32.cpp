// The file reader's system calls on Windows: wide names converted from UTF-8, files shared for
// reading and writing, and a temporary file removed by the system when it is closed.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fileio/system_error.h"
#include "fileio/wide_text-win32.h"
#include "system_file.h"

namespace fileio {
namespace {

HANDLE AsHandle(SystemFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// Handles travel as intptr_t, wide enough for a pointer, so the shared reader needs no Windows
// type.
SystemFile FromHandle(HANDLE handle) { return SystemFile{reinterpret_cast<std::intptr_t>(handle)}; }

// The volume and number of a file of the disk (a file or a disk volume). A console, a pipe or a
// device such as NUL holds nothing that a write could destroy.
bool DiskFileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) != 0;
}

// Two hard links to one file compare equal. The volume is part of the identity because a file
// index can repeat on another volume.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool OpenSystemFile(const std::string& name, SystemFile* file, std::string* system_text) {
  // Sharing for writing lets the open succeed while another program is still writing the file.
  // Without FILE_SHARE_DELETE the name cannot be removed until this handle is closed.
  HANDLE handle =
      CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *system_text = SystemErrorText(GetLastError());
    return false;
  }
  *file = FromHandle(handle);
  return true;
}

std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                              std::string* system_text) {
  DWORD count = 0;
  // ReadFile takes a 32-bit count, hence the cap of 1 GiB: 4 GiB cast uncapped would become 0 and
  // look like the end of the file.
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(AsHandle(file), buffer, wanted, &count, nullptr)) {
    const DWORD error = GetLastError();
    // A pipe whose writer has closed it fails with this error; CopyToEnd takes the 0 as the normal
    // end of standard input.
    if (error == ERROR_BROKEN_PIPE) return 0;
    *system_text = SystemErrorText(error);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(count);
}

bool SeekSystemFile(SystemFile file, std::int64_t offset, std::string* system_text) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(AsHandle(file), distance, nullptr, FILE_BEGIN)) {
    *system_text = SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

void CloseSystemFile(SystemFile file) { CloseHandle(AsHandle(file)); }

bool DuplicateStandardInput(SystemFile* file, std::string* system_text) {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  // CloseSystemFile can close the copy while the process keeps its own standard input. Both
  // handles share one file pointer, so a read through either moves it for both.
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    *system_text = SystemErrorText(GetLastError());
    return false;
  }
  *file = FromHandle(copy);
  return true;
}

bool SeekablePosition(SystemFile file, std::int64_t* offset) {
  if (GetFileType(AsHandle(file)) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER zero{}, position{};
  // Moving by 0 only reports the position. With input left at 1000, OpenStandardInput keeps 1000
  // as the origin, and source offset 5 is read from 1005.
  if (!SetFilePointerEx(AsHandle(file), zero, &position, FILE_CURRENT)) return false;
  *offset = position.QuadPart;
  return true;
}

bool CreateTemporarySystemFile(SystemFile* file, std::string* system_text) {
  std::vector<wchar_t> folder(MAX_PATH + 1);
  std::vector<wchar_t> name(MAX_PATH + 1);
  if (GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()) == 0 ||
      GetTempFileNameW(folder.data(), L"mp3", 0, name.data()) == 0) {
    *system_text = SystemErrorText(GetLastError());
    return false;
  }
  // GetTempFileNameW made the file; this handle replaces it and removes it when closed.
  const HANDLE handle =
      CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // The named file still exists here with no handle to remove it. The error text is taken first,
  // since DeleteFileW can change the last error.
  if (handle == INVALID_HANDLE_VALUE) {
    *system_text = SystemErrorText(GetLastError());
    DeleteFileW(name.data());
    return false;
  }
  *file = FromHandle(handle);
  return true;
}

bool WriteSystemFile(SystemFile file, const std::uint8_t* bytes, std::size_t size,
                     std::string* system_text) {
  while (size > 0) {
    DWORD written = 0;
    // WriteFile's count is 32 bits too: 2.5 GiB goes out as 1, 1 and 0.5 GiB, if each write is
    // complete.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(AsHandle(file), bytes, wanted, &written, nullptr) || written == 0) {
      *system_text = SystemErrorText(GetLastError());
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool IsSystemFileNamed(SystemFile file, const std::string& name) {
  BY_HANDLE_FILE_INFORMATION open_file, named;
  if (!DiskFileIdentity(AsHandle(file), &open_file)) return false;
  // Access 0 asks for attributes only, so a file that may not be read can still be identified;
  // backup semantics let a directory open too.
  const HANDLE handle = CreateFileW(WideFromUtf8(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, &named) != 0;
  CloseHandle(handle);
  return ok && SameIdentity(open_file, named);
}

bool IsStandardOutputSystemFile(SystemFile file) {
  BY_HANDLE_FILE_INFORMATION open_file, output;
  // The comparison comes last because both structures are filled only once the calls before it
  // succeed.
  return DiskFileIdentity(AsHandle(file), &open_file) &&
         GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &output) != 0 &&
         SameIdentity(open_file, output);
}

}  // namespace fileio
