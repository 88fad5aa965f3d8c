// Filterbank kernels in isolation: nanoseconds per call of each vector kernel in every version
// this processor runs, and of a whole granule (IMDCT and synthesis of one channel).
//
// Usage: filterbank_bench

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "filterbank_simd.h"
#include "hybrid.h"
#include "synthesis.h"

namespace {

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Best of five runs of `count` calls, in nanoseconds per call.
template <typename Call>
double NanosecondsPerCall(int count, Call call) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const double start = Seconds();
    for (int i = 0; i < count; ++i) call(i);
    best = std::min(best, (Seconds() - start) / count * 1e9);
  }
  return best;
}

std::vector<float> Random(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  std::vector<float> out(count);
  for (float& x : out) x = value(random);
  return out;
}

struct KernelSet {
  const char* name;
  decltype(&mp3::Matrix32Sse2) matrix;
  decltype(&mp3::Window32Sse2) window;
  decltype(&mp3::WindowedImdct36Sse2) imdct;
};

}  // namespace

int main() {
  std::vector<KernelSet> sets = {
      {"SSE2", mp3::Matrix32Sse2, mp3::Window32Sse2, mp3::WindowedImdct36Sse2}};
  if (mp3::CpuHasAvx2Fma()) {
    sets.push_back({"AVX2", mp3::Matrix32Avx2, mp3::Window32Avx2, mp3::WindowedImdct36Avx2});
  }
  const std::vector<float> table = Random(16 * 16 * 2 + 18 * 36, 1);
  const auto* even = reinterpret_cast<const float(*)[16]>(table.data());
  const auto* odd = even + 16;
  const auto* matrix = reinterpret_cast<const float(*)[36]>(table.data() + 512);
  const std::vector<float> input = Random(1024 + 32, 2);
  float sink = 0.0f;
  constexpr int kCalls = 200000;
  std::printf("%-6s %12s %12s %12s  (ns per call, best of 5)\n", "", "matrix32", "window32",
              "imdct36");
  for (const KernelSet& set : sets) {
    float out[36];
    const double matrix_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set.matrix(even, odd, input.data() + (i & 511), out);
      sink += out[3];
    });
    const double window_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set.window(mp3::SynthesisWindow(), input.data(), (i & 15) * 64, out);
      sink += out[5];
    });
    const double imdct_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set.imdct(input.data() + (i & 511), matrix, out);
      sink += out[7];
    });
    std::printf("%-6s %12.1f %12.1f %12.1f\n", set.name, matrix_ns, window_ns, imdct_ns);
  }
  // A granule of one channel with all 32 subbands sounding, long blocks.
  const std::vector<float> xr = Random(576, 3);
  int block_types[32] = {};
  float overlap[32][18] = {};
  float samples[18][32];
  mp3::SynthesisState state;
  std::vector<std::int16_t> pcm(1152);
  const double granule_ns = NanosecondsPerCall(20000, [&](int) {
    mp3::HybridGranule(xr.data(), block_types, overlap, samples);
    mp3::SynthesizeGranule(state, samples, pcm.data(), 0);
  });
  std::printf("granule (IMDCT + synthesis, one channel, kernels of this processor): %.0f ns\n",
              granule_ns);
  return sink == 12345.0f ? 1 : 0;
}
