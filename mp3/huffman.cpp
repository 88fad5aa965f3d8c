#include "mp3/huffman.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

#include "mp3/tables/math_tables.h"
#include "mp3/tables/tables.h"

namespace mp3 {

namespace {

std::string IllegalCode(int table_number) {
  char text[128];
  // No bits of the code word were read: the table has no code words at all.
  std::snprintf(text, sizeof text,
                "mp3: illegal Huff code in data. bleft = %d, point = %d. tab = %d.", 32, 0,
                table_number);
  return text;
}

// Looks up one code word at the top of `word`; shifts it out and adds its length to `used`.
constexpr int TakeCodeWord(const tables::HuffmanTable& table, std::uint64_t& word, int& used) {
  int bits = table.root_bits;
  const std::uint16_t* level = table.lookup;
  std::uint16_t entry = level[word >> (64 - bits)];
  while (entry & 0x8000) {
    word <<= bits;
    used += bits;
    bits = ((entry >> 12) & 7) + 1;
    level = table.lookup + (entry & 0xfff);
    entry = level[word >> (64 - bits)];
  }
  const int length = (entry >> 8) & 15;
  word <<= length;
  used += length;
  return entry & 0xff;
}

// Gives `magnitude` the sign bit at the top of `word` when it is not zero, and shifts that bit
// out; without branches, as the signs are random.
constexpr std::int32_t TakeSign(std::int32_t magnitude, std::uint64_t& word, int& used) {
  const int has_sign = magnitude != 0;
  const auto negative = static_cast<std::int32_t>(word >> 63) & has_sign;
  word <<= has_sign;
  used += has_sign;
  return (magnitude ^ -negative) + negative;
}

// Reads the linbits and signs that follow a pair's code word (x, y) from the top of `word`.
inline void TakePairTail(std::int32_t x, std::int32_t y, int linbits, std::uint64_t& word,
                         int& used, std::int32_t* out) {
  if (linbits > 0 && x == 15) {
    x += static_cast<std::int32_t>(word >> (64 - linbits));
    word <<= linbits;
    used += linbits;
  }
  out[0] = TakeSign(x, word, used);
  if (linbits > 0 && y == 15) {
    y += static_cast<std::int32_t>(word >> (64 - linbits));
    word <<= linbits;
    used += linbits;
  }
  out[1] = TakeSign(y, word, used);
}

constexpr int kMaxValue = 15 + (1 << 13) - 1;  // the largest value 13 linbits give
static_assert(std::size(tables::kPowFourThirds) == kMaxValue + 1);

// sign(v) |v|^(4/3) at index v + 16 for v = -16..15: the values of a pair without linbits.
constexpr auto kSmallSignedPowers = [] {
  std::array<float, 32> t{};
  for (int v = -16; v < 16; ++v) {
    const float m = tables::kPowFourThirds[v < 0 ? -v : v];
    t[static_cast<std::size_t>(v + 16)] = v < 0 ? -m : m;
  }
  return t;
}();

float SignedPower(std::int32_t v) {
  const float m = tables::kPowFourThirds[std::min(v < 0 ? -v : v, kMaxValue)];
  return v < 0 ? -m : m;
}

// The next kFastBits bits of the stream decode a whole pair or quad, signs included, in one
// lookup whenever its code word and signs fit in them, which covers nearly all of them.
constexpr int kFastBits = 11;
using FastTable = std::array<std::uint16_t, 1 << kFastBits>;

// Pair entries, bit 15 clear: bits 0-4 the bits the pair takes, bits 5-9 x + 16, bits 10-14
// y + 16. Bit 15 set, where the signs do not fit or a value needs linbits: bits 0-4 the code
// word's length, bits 5-8 x, bits 9-12 y. 0x8000 alone: a code word longer than kFastBits.
constexpr std::uint16_t kCodeOnly = 0x8000;

constexpr FastTable MakePairTable(const tables::HuffmanTable& table) {
  FastTable fast{};
  if (table.status != tables::HuffmanTable::kUsed) return fast;
  for (std::uint64_t prefix = 0; prefix < fast.size(); ++prefix) {
    std::uint64_t word = prefix << (64 - kFastBits);
    int used = 0;
    const int pair = TakeCodeWord(table, word, used);
    const int x = pair >> 4;
    const int y = pair & 15;
    const int length = used + (x != 0) + (y != 0);
    if (used > kFastBits) {
      fast[prefix] = kCodeOnly;
    } else if (length > kFastBits || (table.linbits > 0 && (x == 15 || y == 15))) {
      fast[prefix] = static_cast<std::uint16_t>(kCodeOnly | used | x << 5 | y << 9);
    } else {
      const std::int32_t signed_x = TakeSign(x, word, used);
      const std::int32_t signed_y = TakeSign(y, word, used);
      fast[prefix] =
          static_cast<std::uint16_t>(length | (signed_x + 16) << 5 | (signed_y + 16) << 10);
    }
  }
  return fast;
}

// Quad entries: bits 0-3 the bits the quad takes, then two bits per line v, w, x, y: 0 for 0,
// 1 for 1, 2 for -1. Count1 code words and their signs take at most 10 bits.
static_assert(kFastBits >= 10);
constexpr FastTable MakeQuadTable(const tables::HuffmanTable& table) {
  FastTable fast{};
  for (std::uint64_t prefix = 0; prefix < fast.size(); ++prefix) {
    std::uint64_t word = prefix << (64 - kFastBits);
    int used = 0;
    const int quad = TakeCodeWord(table, word, used);
    int entry = 0;
    for (int k = 0; k < 4; ++k) {
      const std::int32_t v = TakeSign((quad >> (3 - k)) & 1, word, used);
      entry |= (v < 0 ? 2 : v) << (4 + 2 * k);
    }
    fast[prefix] = static_cast<std::uint16_t>(entry | used);
  }
  return fast;
}

// Built at compile time, one constant evaluation per table, which keeps each within the
// compilers' limits on the steps of one evaluation.
template <int N>
constexpr FastTable kPairTable = MakePairTable(tables::kBigValueTables[N]);

// Tables that share their code words (and whether they have linbits) share their fast table:
// that of the first of them.
constexpr int PairTableOwner(int n) {
  for (; n > 0; --n) {
    const tables::HuffmanTable& table = tables::kBigValueTables[n];
    const tables::HuffmanTable& previous = tables::kBigValueTables[n - 1];
    if (table.code != previous.code || (table.linbits > 0) != (previous.linbits > 0)) break;
  }
  return n;
}

template <int N>
constexpr const FastTable* OwnPairTable() {
  if constexpr (tables::kBigValueTables[N].status == tables::HuffmanTable::kUsed) {
    return &kPairTable<N>;
  } else {
    return nullptr;  // never decoded with
  }
}

template <int... N>
constexpr std::array<const FastTable*, 32> PairTablesByNumber(std::integer_sequence<int, N...>) {
  return {OwnPairTable<PairTableOwner(N)>()...};
}

// The fast table of each used big-value table.
constexpr std::array<const FastTable*, 32> kPairTables =
    PairTablesByNumber(std::make_integer_sequence<int, 32>());

constexpr FastTable kQuadTables[2] = {MakeQuadTable(tables::kCount1Tables[0]),
                                      MakeQuadTable(tables::kCount1Tables[1])};

// A bit cursor that reloads its 64-bit window only when fewer than the bits asked for are left.
struct BitWindow {
  const BitReader& reader;
  std::size_t position;  // of the first bit of `word`
  std::uint64_t word = 0;
  int available = 0;  // bits of `word` that are the stream's (or zeros past its end)

  void Ensure(int bits) {
    if (available >= bits) return;
    word = PeekWord(BitReader{reader.data, reader.size, position, false});
    available = 64 - static_cast<int>(position & 7);
  }
  void Consume(int bits) {
    word <<= bits;
    available -= bits;
    position += static_cast<std::size_t>(bits);
  }
};

// Decodes pairs of lines [begin, end) with one big-value table.
bool DecodePairs(BitReader& reader, int table_number, int begin, int end, float* lines,
                 std::string* error) {
  if (begin >= end) return true;
  const tables::HuffmanTable& table = tables::kBigValueTables[table_number];
  if (table.status == tables::HuffmanTable::kZero) {
    std::fill(lines + begin, lines + end, 0.0f);
    return true;
  }
  if (table.status == tables::HuffmanTable::kUnused) {
    *error = IllegalCode(table_number);
    return false;
  }
  const FastTable& fast = *kPairTables[static_cast<std::size_t>(table_number)];
  const float* small = kSmallSignedPowers.data();
  const int linbits = table.linbits;
  const int longest_pair = 19 + 2 * linbits + 2;
  BitWindow bits{reader, reader.position};
  for (int line = begin; line < end; line += 2) {
    bits.Ensure(kFastBits);
    const std::uint16_t entry = fast[bits.word >> (64 - kFastBits)];
    if (!(entry & kCodeOnly)) {
      bits.Consume(entry & 31);
      lines[line] = small[(entry >> 5) & 31];
      lines[line + 1] = small[entry >> 10];
      continue;
    }
    bits.Ensure(longest_pair);
    std::uint64_t word = bits.word;
    int used = 0;
    int x = (entry >> 5) & 15;
    int y = (entry >> 9) & 15;
    if (entry == kCodeOnly) {
      const int pair = TakeCodeWord(table, word, used);
      x = pair >> 4;
      y = pair & 15;
    } else {
      used = entry & 31;
      word <<= used;
    }
    std::int32_t pair[2];
    TakePairTail(x, y, linbits, word, used, pair);
    bits.Consume(used);
    lines[line] = SignedPower(pair[0]);
    lines[line + 1] = SignedPower(pair[1]);
  }
  SkipBits(reader, static_cast<int>(bits.position - reader.position));
  return true;
}

}  // namespace

int DecodeCodeWord(BitReader& reader, const tables::HuffmanTable& table) {
  std::uint64_t word = PeekWord(reader);
  int used = 0;
  const int value = TakeCodeWord(table, word, used);
  SkipBits(reader, used);
  return value;
}

bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info, int sample_rate_index,
                    std::size_t end_position, float lines[kGranuleLines], int* nonzero_end,
                    std::string* error) {
  *nonzero_end = 0;
  if (info.part2_3_length == 0) {
    std::fill(lines, lines + kGranuleLines, 0.0f);
    return true;
  }

  int region1_start = 36;
  int region2_start = kGranuleLines;
  if (!IsShortBlock(info)) {
    const std::int16_t* bands = tables::kSfbLong[sample_rate_index];
    const int region1_band = info.region0_count + 1;
    const int region2_band = info.region0_count + info.region1_count + 2;
    if (region2_band >= 23) {
      char text[96];
      std::snprintf(text, sizeof text, "mp3: readHuffman failed: invalid index j: %d",
                    region2_band);
      *error = text;
      return false;
    }
    region1_start = bands[region1_band];
    region2_start = bands[region2_band];
  }

  const int big_end = std::min(info.big_values * 2, kGranuleLines);
  const int bounds[4] = {0, std::min(region1_start, big_end),
                         std::min(std::max(region1_start, region2_start), big_end), big_end};
  for (int region = 0; region < 3; ++region) {
    const int begin = std::min(bounds[region], bounds[region + 1]);
    if (!DecodePairs(reader, info.table_select[region], begin, bounds[region + 1], lines, error)) {
      return false;
    }
  }
  if (info.big_values * 2 > kGranuleLines) {
    char text[64];
    std::snprintf(text, sizeof text, "mp3: is_pos was too big: %d", kGranuleLines);
    *error = text;
    return false;
  }

  static constexpr float kUnits[4] = {0.0f, 1.0f, -1.0f, 0.0f};
  const FastTable& quads = kQuadTables[info.count1table_select];
  int line = big_end;
  BitWindow bits{reader, reader.position};
  while (line <= kGranuleLines - 4 && bits.position < end_position) {
    bits.Ensure(kFastBits);
    const std::uint16_t entry = quads[bits.word >> (64 - kFastBits)];
    bits.Consume(entry & 15);
    lines[line] = kUnits[(entry >> 4) & 3];
    lines[line + 1] = kUnits[(entry >> 6) & 3];
    lines[line + 2] = kUnits[(entry >> 8) & 3];
    lines[line + 3] = kUnits[entry >> 10];
    line += 4;
  }
  SkipBits(reader, static_cast<int>(bits.position - reader.position));
  // A quad that runs past the granule's end was never part of it.
  if (reader.position > end_position && line > big_end) line -= 4;
  // The lines below big_end and the quads are all written; zero the rest.
  std::fill(lines + line, lines + kGranuleLines, 0.0f);
  *nonzero_end = line;
  return true;
}

}  // namespace mp3
