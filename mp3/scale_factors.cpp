/*
 * Reads one granule's scale factors, whose bit widths come in a pair picked by scalefac_compress:
 * the first for the lower bands, the second for the upper. Short blocks start from a cleared
 * struct, while long blocks may keep values from the granule before.
 */
#include "mp3/scale_factors.h"

#include "mp3/tables/tables.h"

namespace mp3 {
namespace {

// First long band of each scfsi group, and the end of the last.
constexpr int kScfsiBands[5] = {0, 6, 11, 16, 21};

void ReadShortBands(BitReader& reader, int first, int last, int bits, ScaleFactors* sf) {
  for (int band = first; band < last; ++band) {
    for (int window = 0; window < 3; ++window) {
      sf->short_bands[band][window] = static_cast<std::uint8_t>(ReadBits(reader, bits));
    }
  }
}

}  // namespace

void ReadScaleFactors(BitReader& reader, const GranuleInfo& info, const bool scfsi[4], int granule,
                      ScaleFactors* sf) {
  const int slen1 = tables::kSlen[info.scalefac_compress][0];
  const int slen2 = tables::kSlen[info.scalefac_compress][1];
  if (IsShortBlock(info)) {
    *sf = ScaleFactors{};
    // Long bands 0..7 replace short bands 0..2, so a mixed block reads 8 + 9 values of the first
    // width where a pure short block reads 18.
    if (info.mixed_block) {
      for (int band = 0; band < 8; ++band) {
        sf->long_bands[band] = static_cast<std::uint8_t>(ReadBits(reader, slen1));
      }
      ReadShortBands(reader, 3, 6, slen1, sf);
    } else {
      ReadShortBands(reader, 0, 6, slen1, sf);
    }
    ReadShortBands(reader, 6, 12, slen2, sf);
    return;
  }
  for (int group = 0; group < 4; ++group) {
    // A shared group takes no bits from the stream, so the caller must pass the struct that
    // granule 0 filled.
    if (granule == 1 && scfsi[group]) continue;
    const int bits = group < 2 ? slen1 : slen2;
    for (int band = kScfsiBands[group]; band < kScfsiBands[group + 1]; ++band) {
      sf->long_bands[band] = static_cast<std::uint8_t>(ReadBits(reader, bits));
    }
  }
  // No group reaches band 21, so it is zeroed here in case the struct is reused.
  sf->long_bands[21] = 0;
}

}  // namespace mp3
