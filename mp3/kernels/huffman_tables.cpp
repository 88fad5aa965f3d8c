#include "mp3/kernels/huffman_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "mp3/tables/math_tables.h"
#include "mp3/tables/tables.h"

namespace mp3 {
namespace huffman {
namespace {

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

constexpr std::array<float, 32> MakeSmallSignedPowers() {
  std::array<float, 32> t{};
  for (int v = -16; v < 16; ++v) {
    const float m = tables::kPowFourThirds[v < 0 ? -v : v];
    t[static_cast<std::size_t>(v + 16)] = v < 0 ? -m : m;
  }
  return t;
}

float SignedPower(std::int32_t v) {
  const float m = tables::kPowFourThirds[std::min(v < 0 ? -v : v, kMaxValue)];
  return v < 0 ? -m : m;
}

// Pair entries of the fast tables (see kernels/huffman_loops.h): bits 0-5 the bits the pair
// takes with its signs, at most kFastBits (so bit 5, kSlow, is clear), bits 6-10 x + 16,
// bits 11-15 y + 16. Where the signs do not fit or a value needs linbits: kSlow, bits 0-4 the
// code word's length, bits 6-9 x and bits 10-13 y. kSlow alone: a code word longer than
// kFastBits.
static_assert(kFastBits < 32);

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
      fast[prefix] = kSlow;
    } else if (length > kFastBits || (table.linbits > 0 && (x == 15 || y == 15))) {
      fast[prefix] = static_cast<std::uint16_t>(kSlow | used | x << 6 | y << 10);
    } else {
      const std::int32_t signed_x = TakeSign(x, word, used);
      const std::int32_t signed_y = TakeSign(y, word, used);
      fast[prefix] =
          static_cast<std::uint16_t>(length | (signed_x + 16) << 6 | (signed_y + 16) << 11);
    }
  }
  return fast;
}

// Quad entries: bits 0-3 the bits the quad takes (bits 4 and 5 clear), then from bit 6 two bits
// per line v, w, x, y: 0 for 0, 1 for 1, 2 for -1. Count1 code words and their signs take at
// most 10 bits.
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
      entry |= (v < 0 ? 2 : v) << (6 + 2 * k);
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

}  // namespace

constinit const std::array<const FastTable*, 32> kPairTables =
    PairTablesByNumber(std::make_integer_sequence<int, 32>());

constinit const FastTable kQuadTables[2] = {MakeQuadTable(tables::kCount1Tables[0]),
                                            MakeQuadTable(tables::kCount1Tables[1])};

constinit const std::array<float, 32> kSmallSignedPowers = MakeSmallSignedPowers();

constinit const std::array<std::array<float, 4>, 256> kQuadValues = [] {
  std::array<std::array<float, 4>, 256> values{};
  constexpr float kUnits[4] = {0.0f, 1.0f, -1.0f, 0.0f};
  for (std::size_t bits = 0; bits < values.size(); ++bits) {
    for (std::size_t k = 0; k < 4; ++k) values[bits][k] = kUnits[(bits >> (2 * k)) & 3];
  }
  return values;
}();

const float* const kPowFourThirds = tables::kPowFourThirds;

std::size_t DecodeLongPair(const BitReader& reader, std::size_t position,
                           const tables::HuffmanTable& table, float out[2]) {
  // A pair takes at most 19 + 2 * 13 + 2 bits, fewer than a window holds.
  std::uint64_t word = WordAt(reader, position);
  int used = 0;
  const int pair = TakeCodeWord(table, word, used);
  std::int32_t values[2];
  TakePairTail(pair >> 4, pair & 15, table.linbits, word, used, values);
  out[0] = SignedPower(values[0]);
  out[1] = SignedPower(values[1]);
  return position + static_cast<std::size_t>(used);
}

}  // namespace huffman
}  // namespace mp3
