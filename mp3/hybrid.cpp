#include "hybrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "side_info.h"
#include "tables.h"

namespace mp3 {
namespace {

struct HybridTables {
  float cos36[36][18];
  float cos12[12][6];
  float window[4][36];  // by block type; type 2 holds the 12-point short window
  float cs[8];
  float ca[8];
};

const HybridTables& Tables() {
  static const HybridTables tables = [] {
    HybridTables t{};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 36; ++i) {
      for (int k = 0; k < 18; ++k) {
        t.cos36[i][k] = static_cast<float>(std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1)));
      }
    }
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 6; ++k) {
        t.cos12[i][k] = static_cast<float>(std::cos(pi / 24 * (2 * i + 7) * (2 * k + 1)));
      }
    }
    for (int i = 0; i < 36; ++i) {
      const float long_window = static_cast<float>(std::sin(pi / 36 * (i + 0.5)));
      t.window[kBlockTypeLong][i] = long_window;
      // Start block: long rise, flat, short fall, zeros. Stop block: its mirror image.
      float start = 0.0f;
      if (i < 18) {
        start = long_window;
      } else if (i < 24) {
        start = 1.0f;
      } else if (i < 30) {
        start = static_cast<float>(std::sin(pi / 12 * (i - 18 + 0.5)));
      }
      t.window[kBlockTypeStart][i] = start;
      t.window[kBlockTypeStop][35 - i] = start;
    }
    for (int i = 0; i < 12; ++i) {
      t.window[kBlockTypeShort][i] = static_cast<float>(std::sin(pi / 12 * (i + 0.5)));
    }
    for (int i = 0; i < 8; ++i) {
      const double c = tables::kAntialiasC[i];
      t.cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c * c));
      t.ca[i] = static_cast<float>(c / std::sqrt(1.0 + c * c));
    }
    return t;
  }();
  return tables;
}

}  // namespace

void ReorderShortLines(float xr[576], int first_band, int sample_rate_index) {
  const std::int16_t* bands = tables::kSfbShort[sample_rate_index];
  float reordered[576];
  const int begin = 3 * bands[first_band];
  for (int band = first_band; band < 13; ++band) {
    const int start = 3 * bands[band];
    const int width = bands[band + 1] - bands[band];
    for (int window = 0; window < 3; ++window) {
      for (int line = 0; line < width; ++line) {
        reordered[start + 3 * line + window] = xr[start + window * width + line];
      }
    }
  }
  std::memcpy(xr + begin, reordered + begin, sizeof(float) * static_cast<std::size_t>(576 - begin));
}

void ReduceAliasing(float xr[576], int boundaries) {
  const HybridTables& t = Tables();
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* upper = xr + 18 * sb - 1;
    float* lower = xr + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      const float bu = upper[-i];
      const float bd = lower[i];
      upper[-i] = bu * t.cs[i] - bd * t.ca[i];
      lower[i] = bd * t.cs[i] + bu * t.ca[i];
    }
  }
}

void InverseMdct36(const float in[18], float out[36]) {
  const HybridTables& t = Tables();
  for (int i = 0; i < 36; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 18; ++k) sum += in[k] * t.cos36[i][k];
    out[i] = sum;
  }
}

void InverseMdct12(const float in[6], float out[12]) {
  const HybridTables& t = Tables();
  for (int i = 0; i < 12; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 6; ++k) sum += in[k] * t.cos12[i][k];
    out[i] = sum;
  }
}

void HybridSubband(const float in[18], int block_type, float overlap[18], float out[18]) {
  const HybridTables& t = Tables();
  float z[36];
  if (block_type == kBlockTypeShort) {
    std::memset(z, 0, sizeof z);
    for (int window = 0; window < 3; ++window) {
      float lines[6];
      for (int k = 0; k < 6; ++k) lines[k] = in[3 * k + window];
      float y[12];
      InverseMdct12(lines, y);
      for (int i = 0; i < 12; ++i) z[6 + 6 * window + i] += y[i] * t.window[kBlockTypeShort][i];
    }
  } else {
    InverseMdct36(in, z);
    for (int i = 0; i < 36; ++i) z[i] *= t.window[block_type][i];
  }
  for (int i = 0; i < 18; ++i) {
    out[i] = z[i] + overlap[i];
    overlap[i] = z[18 + i];
  }
}

void HybridGranule(const float xr[576], const int block_types[32], float overlap[32][18],
                   float samples[18][32]) {
  for (int sb = 0; sb < 32; ++sb) {
    float out[18];
    const float* in = xr + 18 * sb;
    if (std::all_of(in, in + 18, [](float line) { return line == 0.0f; })) {
      // The transform of silence is silence: only the overlap remains.
      std::copy(overlap[sb], overlap[sb] + 18, out);
      std::fill(overlap[sb], overlap[sb] + 18, 0.0f);
    } else {
      HybridSubband(in, block_types[sb], overlap[sb], out);
    }
    const bool invert = (sb & 1) != 0;
    for (int i = 0; i < 18; ++i) samples[i][sb] = (invert && (i & 1)) ? -out[i] : out[i];
  }
}

}  // namespace mp3
