#include "synthesis.h"

#include <cmath>

#include "tables.h"

namespace mp3 {
namespace {

struct SynthesisTables {
  float matrix[64][32];  // N[i][k] = cos((16 + i)(2k + 1) pi / 64)
  float window[512];
};

const SynthesisTables& Tables() {
  static const SynthesisTables tables = [] {
    SynthesisTables t{};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 64; ++i) {
      for (int k = 0; k < 32; ++k) {
        t.matrix[i][k] = static_cast<float>(std::cos((16 + i) * (2 * k + 1) * pi / 64));
      }
    }
    // D[512 - i] mirrors D[i] with its sign flipped, except at multiples of 64.
    for (int i = 0; i <= 256; ++i) {
      const float value = static_cast<float>(tables::kSynthesisWindowHalf[i] / 65536.0);
      t.window[i] = value;
      if (i > 0 && i < 256) t.window[512 - i] = (i % 64 == 0) ? value : -value;
    }
    return t;
  }();
  return tables;
}

std::int16_t ToPcm(float sample) {
  const float scaled = sample * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace

const float* SynthesisWindow() { return Tables().window; }

void SynthesizeBlock(SynthesisState& state, const float subbands[32], std::int16_t* out,
                     int stride) {
  const SynthesisTables& t = Tables();
  state.offset = (state.offset - 64) & 1023;
  float* v = state.v;
  for (int i = 0; i < 64; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 32; ++k) sum += t.matrix[i][k] * subbands[k];
    v[(state.offset + i) & 1023] = sum;
  }
  for (int j = 0; j < 32; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
      // U[64i + j] = V[128i + j] and U[64i + 32 + j] = V[128i + 96 + j].
      sum += t.window[64 * i + j] * v[(state.offset + 128 * i + j) & 1023];
      sum += t.window[64 * i + 32 + j] * v[(state.offset + 128 * i + 96 + j) & 1023];
    }
    out[j * stride] = ToPcm(sum);
  }
}

}  // namespace mp3
