#pragma once
// The decoder's error texts, every one in this file and errors.cpp. They are kept word for word,
// the odd names and spellings included ("Huff code", "bleft", "readHuffman", "is_pos",
// "sideinfo"): SoundPlayer and mp3dec print them as the reason a file failed, and the scripts
// and programs that call them, and our tests, match them character for character.

#include <cstdint>
#include <string>
#include <string_view>

namespace mp3::errors {

/// The data ended before a first frame.
inline constexpr char kEndOfData[] = "EOF";

/// A big-value region names a table without code words.
[[nodiscard]] std::string IllegalCode(int table_number);

/// The region counts of long blocks reach past the last scale-factor band.
[[nodiscard]] std::string RegionPastTheBands(int region2_band);

/// More big values than a granule has lines.
[[nodiscard]] std::string BigValuesPastTheGranule();

/// A frame header of free format, with its word and stream position.
[[nodiscard]] std::string FreeFormat(std::uint32_t header_word, std::int64_t position);

/// A frame header of another MPEG version or layer than MPEG-1 Layer III.
[[nodiscard]] std::string NotMpeg1(int want, int got);
[[nodiscard]] std::string NotLayer3(int want, int got);

/// A read of the CRC or of the side information failed with the source's text `cause`.
[[nodiscard]] std::string CrcUnreadable(const std::string& cause);
[[nodiscard]] std::string SideInfoUnreadable(int bytes, const std::string& cause);

/// The source `name` ended at byte `at` while being decoded, before the end at byte `end` that
/// it had when its frames were walked: it was cut while it was read.
[[nodiscard]] std::string EndedEarly(std::string_view name, std::int64_t at, std::int64_t end);

}  // namespace mp3::errors
