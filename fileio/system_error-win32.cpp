// The system's text for an error number on Windows: FormatMessage's, in US English where the
// system has it.

#include <windows.h>

#include "fileio/system_error.h"
#include "fileio/wide_text-win32.h"

namespace fileio {
namespace {

// The system's message in one language, without its trailing line breaks; empty if it has none.
std::string MessageIn(DWORD language, DWORD error_number) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error_number, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = Utf8FromWide(std::wstring_view(text != nullptr ? text : L"", length));
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

std::string SystemErrorText(unsigned long error_number) {
  std::string message = MessageIn(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), error_number);
  if (message.empty()) message = MessageIn(0, error_number);
  if (message.empty()) message = "winapi error #" + std::to_string(error_number);
  return message;
}

}  // namespace fileio
