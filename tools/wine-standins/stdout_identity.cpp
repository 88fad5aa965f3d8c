// Whether GetFileInformationByHandle tells the file behind standard output, and whether it is the
// file that the program itself opens by name (as mp3dec compares its input with its output).
// Under Wine, a standard output that the Unix side redirected into a file fails with error 6
// (invalid handle), while the same redirection made by Wine's own cmd gives the file's volume
// and index, the same as the file opened by name:
//   x86_64-w64-mingw32-g++ -o stdout_identity.exe stdout_identity.cpp
//   wine stdout_identity.exe some.file 1<>some.file              -> stdout ok 0 error 6
//   wine cmd /c "stdout_identity.exe some.file >>some.file"      -> stdout ok 1 ... same 1
// So mp3dec's refusal to write over its input through standard output cannot be seen under Wine
// from a Unix redirection; on Windows every standard handle is the system's own.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  BY_HANDLE_FILE_INFORMATION output{}, named{};
  const BOOL ok = GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &output);
  const DWORD error = ok ? 0 : GetLastError();
  BOOL named_ok = FALSE;
  if (argc > 1) {
    const HANDLE file = CreateFileA(argv[1], 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    named_ok = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &named);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  const bool same = ok && named_ok && output.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    output.nFileIndexHigh == named.nFileIndexHigh &&
                    output.nFileIndexLow == named.nFileIndexLow;
  // To standard error: standard output is the file under test.
  std::fprintf(stderr, "stdout ok %d error %lu volume %lx index %lx:%lx named ok %d same %d\n", ok,
               error, output.dwVolumeSerialNumber, output.nFileIndexHigh, output.nFileIndexLow,
               named_ok, same);
}
