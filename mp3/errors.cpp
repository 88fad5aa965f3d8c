/*
 * Builds the error texts that carry values. Those made only of numbers are formatted into local
 * arrays with room for their longest result; those that include a caller's string are joined as
 * std::string, so a long name or cause is not cut off.
 */
#include "mp3/errors.h"

#include <cstdio>

#include "mp3/layer3.h"

namespace mp3::errors {

// Only the table number varies; 32 and 0 are fixed parts of the text.
std::string IllegalCode(int table_number) {
  char text[128];
  // No bits of the code word were read: the table has no code words at all.
  std::snprintf(text, sizeof text,
                "mp3: illegal Huff code in data. bleft = %d, point = %d. tab = %d.", 32, 0,
                table_number);
  return text;
}

std::string RegionPastTheBands(int region2_band) {
  char text[96];
  std::snprintf(text, sizeof text, "mp3: readHuffman failed: invalid index j: %d", region2_band);
  return text;
}

// The number printed is the limit, 576, and not the count that went past it.
std::string BigValuesPastTheGranule() {
  char text[64];
  std::snprintf(text, sizeof text, "mp3: is_pos was too big: %d", kGranuleLines);
  return text;
}

// The word is padded to eight hex digits. The casts match the arguments to %x and %lld on every
// platform.
std::string FreeFormat(std::uint32_t header_word, std::int64_t position) {
  char text[160];
  std::snprintf(text, sizeof text,
                "mp3: free bitrate format is not supported. Header word is 0x%08x at position %lld",
                static_cast<unsigned>(header_word), static_cast<long long>(position));
  return text;
}

// The numbers are values of the header's version field, where 3 stands for MPEG-1.
std::string NotMpeg1(int want, int got) {
  char text[96];
  std::snprintf(text, sizeof text, "mp3: only MPEG version 1 (want %d; got %d) is supported", want,
                got);
  return text;
}

std::string NotLayer3(int want, int got) {
  char text[96];
  std::snprintf(text, sizeof text, "mp3: only layer3 (want %d; got %d) is supported", want, got);
  return text;
}

std::string CrcUnreadable(const std::string& cause) { return "mp3: error at readCRC: " + cause; }

std::string SideInfoUnreadable(int bytes, const std::string& cause) {
  return "mp3: couldn't read sideinfo " + std::to_string(bytes) + " bytes: " + cause;
}

std::string EndedEarly(std::string_view name, std::int64_t at, std::int64_t end) {
  return "read " + std::string(name) + ": the file ended at byte " + std::to_string(at) +
         ", before its end at byte " + std::to_string(end);
}

}  // namespace mp3::errors
