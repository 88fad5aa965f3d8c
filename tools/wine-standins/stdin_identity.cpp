// Whether GetFileInformationByHandle tells the file behind standard input. Under Wine, a
// standard input that the Unix side redirected from a file fails with error 6 (invalid
// handle), while the same file redirected by Wine's own cmd gives its volume and index:
//   x86_64-w64-mingw32-g++ -o stdin_identity.exe stdin_identity.cpp
//   wine stdin_identity.exe < some.file                  -> ok 0 error 6
//   wine cmd /c "stdin_identity.exe < some.file"         -> ok 1 error 0
// So mp3dec's refusal to write over its standard input's file cannot be seen under Wine from
// a Unix redirection; on Windows every standard handle is the system's own.
#include <windows.h>

#include <cstdio>

int main() {
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(GetStdHandle(STD_INPUT_HANDLE), &info);
  const DWORD error = ok ? 0 : GetLastError();
  std::printf("ok %d error %lu volume %lx index %lx:%lx\n", ok, error, info.dwVolumeSerialNumber,
              info.nFileIndexHigh, info.nFileIndexLow);
}
