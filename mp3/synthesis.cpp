#include "synthesis.h"

#include <cmath>

#include "tables.h"

namespace mp3 {
namespace {

struct SynthesisTables {
  float dct[32][32];  // cos(m (2k + 1) pi / 64)
  float window[512];
};

const SynthesisTables& Tables() {
  static const SynthesisTables tables = [] {
    SynthesisTables t{};
    const double pi = std::acos(-1.0);
    for (int m = 0; m < 32; ++m) {
      for (int k = 0; k < 32; ++k)
        t.dct[m][k] = static_cast<float>(std::cos(m * (2 * k + 1) * pi / 64));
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
  // Matrixing: V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] = C(16 + i), where
  // C(m) = sum_k cos(m (2k + 1) pi / 64) S[k] has C(32) = 0, C(64 - m) = -C(m) and
  // C(m + 64) = -C(m): 32 sums give all 64 values.
  float c[32];
  for (int m = 0; m < 32; ++m) {
    float sum = 0.0f;
    for (int k = 0; k < 32; ++k) sum += t.dct[m][k] * subbands[k];
    c[m] = sum;
  }
  state.offset = (state.offset - 64) & 1023;
  float* v =
      state.v + state.offset;  // 64 values from offset never wrap: offset is a multiple of 64
  for (int i = 0; i < 16; ++i) v[i] = c[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -c[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -c[i - 48];
  v = state.v;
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
