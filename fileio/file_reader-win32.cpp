/*
 * Implements the system file calls with the Win32 API. A successful open stores the HANDLE as an
 * integer in SystemFile, and AsHandle turns it back for the read, seek and close calls. When open,
 * read or seek fails, GetLastError is taken at once, before another call can change it, and
 * SystemErrorText turns the number into text.
 */
#include <windows.h>

#include <algorithm>

#include "system_file.h"

namespace fileio {
namespace {

HANDLE AsHandle(SystemFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// The system's message in one language, without its trailing line breaks; empty if it has none.
std::string MessageIn(DWORD language, DWORD error_number) {
  char* text = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and store its address through this
  // argument, hence the cast of &text; LocalFree releases it after the copy. Without a message the
  // length is 0 and the result is empty.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error_number, language, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

std::string SystemErrorText(unsigned long error_number) {
  std::string message = MessageIn(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), error_number);
  // Language 0 leaves the choice to the system, for machines without the US English messages.
  if (message.empty()) message = MessageIn(0, error_number);
  if (message.empty()) message = "winapi error #" + std::to_string(error_number);
  return message;
}

bool OpenSystemFile(const std::string& name, SystemFile* file, std::string* system_text) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *system_text = SystemErrorText(GetLastError());
    return false;
  }
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

std::ptrdiff_t ReadSystemFile(SystemFile file, std::uint8_t* buffer, std::size_t size,
                              std::string* system_text) {
  DWORD count = 0;
  // ReadFile takes a 32-bit count, so a larger request is cut to 1 GiB and comes back short.
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(AsHandle(file), buffer, wanted, &count, nullptr)) {
    *system_text = SystemErrorText(GetLastError());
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

}  // namespace fileio
