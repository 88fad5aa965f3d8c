// Filterbank kernels in isolation: nanoseconds per call of each kernel in every set this
// processor runs, and of a whole granule (IMDCT and synthesis of one channel) with each set.
//
// Usage: filterbank_bench [--kernels SET[,SET...]]   (default: every set this processor runs)

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mp3/hybrid.h"
#include "mp3/kernels/kernels.h"
#include "mp3/synthesis.h"

namespace {

double Seconds() {
  // CPU time of the whole process, so time spent waiting while other programs run is not counted.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Best of five runs of `count` calls, in nanoseconds per call.
template <typename Call>
double NanosecondsPerCall(int count, Call call) {
  // Starts above any real timing, so the first run replaces it. The minimum is kept because
  // interruptions and cold caches only add time.
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const double start = Seconds();
    for (int i = 0; i < count; ++i) call(i);
    // Seconds over calls, scaled to nanoseconds: 0.02 s for 200000 calls gives 100 ns.
    best = std::min(best, (Seconds() - start) / count * 1e9);
  }
  return best;
}

std::vector<float> Random(std::size_t count, unsigned seed, float scale = 0.5f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> out(count);
  for (float& x : out) x = value(random);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const mp3::KernelSet*> sets(mp3::AvailableKernelSets().begin(),
                                          mp3::AvailableKernelSets().end());
  if (argc == 3 && std::strcmp(argv[1], "--kernels") == 0) {
    sets.clear();
    const std::string list = argv[2];
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, comma - start);
      start = comma + 1;
      if (!mp3::ForceKernelSet(name)) {
        std::fprintf(stderr, "this processor has no kernel set \"%s\"\n", name.c_str());
        return 2;
      }
      sets.push_back(&mp3::ActiveKernels());
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: filterbank_bench [--kernels SET[,SET...]]\n");
    return 2;
  }
  // Tables of the shapes the kernels take, of random values; a window small enough that its
  // sums, like those of the real one, seldom clip.
  const std::vector<float> table = Random(16 * 16 * 2 + 18 * 36, 1);
  const auto* matrix = reinterpret_cast<const float(*)[36]>(table.data() + 512);
  const std::vector<float> window = Random(512, 5, 0.05f);
  mp3::MatrixTables cosines;
  const std::vector<float> cosine_values = Random(sizeof cosines / sizeof(float), 4);
  std::memcpy(&cosines, cosine_values.data(), sizeof cosines);
  const std::vector<float> input = Random(2048 + 32, 2);
  float sink = 0.0f;
  constexpr int kCalls = 200000;
  std::printf("%-9s %10s %10s %10s %10s %10s  %s\n", "", "matrix", "window", "long imdct",
              "short imdct", "granule", "(ns per call, best of 5)");
  for (const mp3::KernelSet* set : sets) {
    float out[2][64];
    // Two steps a call.
    const double matrix_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set->matrix(cosines, reinterpret_cast<const float(*)[32]>(input.data() + (i & 511)), out[0],
                  out[1]);
      sink += out[0][3] + out[1][3];
    });
    // Two steps a call.
    const double window_ns = NanosecondsPerCall(kCalls, [&](int i) {
      std::int16_t pcm[64];
      set->window(window.data(), input.data(), (i & 31) * 64, pcm);
      sink += pcm[5];
    });
    const double imdct_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set->long_imdct(input.data() + (i & 511), matrix, out[0]);
      sink += out[0][7];
    });
    const auto* short_matrix = reinterpret_cast<const float(*)[12]>(matrix);
    const double short_ns = NanosecondsPerCall(kCalls, [&](int i) {
      set->short_imdct(input.data() + (i & 511), short_matrix, out[0]);
      sink += out[0][9];
    });
    // A granule of one channel with all 32 subbands sounding, long blocks.
    mp3::ForceKernelSet(set->name);
    const std::vector<float> xr = Random(mp3::kGranuleLines, 3);
    int block_types[32] = {};
    mp3::HybridState hybrid;
    float samples[18][32];
    mp3::SynthesisState state;
    std::int16_t pcm[mp3::kGranuleLines];
    const double granule_ns = NanosecondsPerCall(20000, [&](int) {
      mp3::HybridGranule(xr.data(), block_types, hybrid, samples);
      mp3::SynthesizeGranule(state, samples, pcm);
      sink += pcm[100];
    });
    std::printf("%-9s %10.1f %10.1f %10.1f %10.1f %10.0f\n", set->name, matrix_ns, window_ns,
                imdct_ns, short_ns, granule_ns);
  }
  return sink == 12345.0f ? 1 : 0;
}
