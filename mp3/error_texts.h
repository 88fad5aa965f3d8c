#pragma once
// The decoder's failures, each with its code and its text. Every text comes from the one table
// in error_texts.cpp, word for word as it has always been, the odd names and spellings included
// ("Huff code", "bleft", "readHuffman", "is_pos", "sideinfo"): SoundPlayer and mp3dec print them
// as the reason a file failed, and the scripts and programs that call them, and our tests, match
// them character for character.

#include <cstdint>
#include <string>
#include <string_view>

#include "mp3/error.h"

namespace mp3::errors {

/// The data ended before a first frame.
[[nodiscard]] Error NoFrame();

/// A frame header of another MPEG version or layer than MPEG-1 Layer III.
[[nodiscard]] Error NotMpeg1(int want, int got);
[[nodiscard]] Error NotLayer3(int want, int got);

/// A frame header of free format, with its word and stream position.
[[nodiscard]] Error FreeFormat(std::uint32_t header_word, std::int64_t position);

/// A read of the CRC or of the side information failed with the source's text `cause`.
[[nodiscard]] Error CrcUnreadable(const std::string& cause);
[[nodiscard]] Error SideInfoUnreadable(int bytes, const std::string& cause);

/// A big-value region names a table without code words.
[[nodiscard]] Error IllegalHuffmanCode(int table_number);

/// The region counts of long blocks reach past the last scale-factor band.
[[nodiscard]] Error RegionPastBands(int region2_band);

/// More big values than a granule has lines.
[[nodiscard]] Error BigValuesPastGranule();

/// A read or a seek of the source failed with the source's own text.
[[nodiscard]] Error ReadFailed(const std::string& cause);
[[nodiscard]] Error SeekFailed(const std::string& cause);

/// The source `name` ended at byte `at` while being decoded, before the end at byte `end` that
/// it had when its frames were walked: it was cut while it was read.
[[nodiscard]] Error DataCut(std::string_view name, std::int64_t at, std::int64_t end);

}  // namespace mp3::errors
