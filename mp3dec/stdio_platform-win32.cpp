#include <fcntl.h>
#include <io.h>

#include "stdio_platform.h"

namespace mp3dec {

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return _fseeki64(file, offset, SEEK_SET) == 0;
}

void UseBinaryMode(std::FILE* file) { _setmode(_fileno(file), _O_BINARY); }

}  // namespace mp3dec
