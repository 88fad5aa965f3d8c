#include <sys/types.h>

#include "stdio_platform.h"

namespace mp3dec {

bool SeekFile(std::FILE* file, std::int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void UseBinaryMode(std::FILE*) {}

}  // namespace mp3dec
