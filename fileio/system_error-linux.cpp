// The system's text for an error number on Linux: strerror's.

#include <cstring>

#include "fileio/system_error.h"

namespace fileio {

std::string SystemErrorText(unsigned long error_number) {
  return std::strerror(static_cast<int>(error_number));
}

}  // namespace fileio
