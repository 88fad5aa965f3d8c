// Every kernel of every set this processor runs, in one table: each against a slow
// double-precision form of its formula, and against the portable set's version of it.

#include "mp3/kernels/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mp3/tables/tables.h"
#include "mp3/test_util.h"

namespace mp3 {
namespace {

const double kPi = std::acos(-1.0);

using testing::RandomLines;

using Outputs = std::vector<double>;

// The synthesis matrixing of step s: V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) s[k].
double VValue(const float s[32], int i) {
  double value = 0;
  for (int k = 0; k < 32; ++k) value += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
  return value;
}

// ---- the tables the kernels take, from the formulas that kernels.h gives for them

MatrixTables MatrixCosines() {
  MatrixTables t{};
  for (int k = 0; k < 8; ++k) {
    for (int r = 0; r < 8; ++r) {
      t.even_even[k][r] = static_cast<float>(std::cos(4 * r * (2 * k + 1) * kPi / 64));
      t.even_odd[k][r] = static_cast<float>(std::cos((4 * r + 2) * (2 * k + 1) * kPi / 64));
    }
  }
  for (int k = 0; k < 16; ++k) {
    for (int q = 0; q < 16; ++q)
      t.odd[k][q] = static_cast<float>(std::cos((2 * q + 1) * (2 * k + 1) * kPi / 64));
  }
  return t;
}

// exp(-i angle) in every lane.
void PutRotation(float out[2][8], double angle) {
  for (int lane = 0; lane < 8; ++lane) {
    out[0][lane] = static_cast<float>(std::cos(angle));
    out[1][lane] = static_cast<float>(-std::sin(angle));
  }
}

Dct4Tables Dct4Rotations() {
  Dct4Tables t{};
  for (int k = 0; k < 9; ++k) {
    PutRotation(t.pre[k], kPi * (4 * k + 1) / 72);
    PutRotation(t.post[k], kPi * k / 18);
  }
  const int powers[3] = {1, 2, 4};  // W, W^2, W^4
  for (int i = 0; i < 3; ++i) PutRotation(t.twiddle[i], 2 * kPi * powers[i] / 9);
  return t;
}

const MatrixTables kMatrixCosines = MatrixCosines();
const testing::SynthesisWindowValues kWindow = testing::StandardSynthesisWindow();
const Dct4Tables kDct4 = Dct4Rotations();

// ---- the kernels on fixed inputs, and their formulas on the same inputs

const std::vector<float> kSteps = RandomLines(8 * 32, 20);

// Both the pair of steps and the steps in lanes; a set of four lanes leaves steps 4..7 alone.
Outputs Matrix(const KernelSet& set) {
  float s[8][32];
  std::copy(kSteps.begin(), kSteps.end(), &s[0][0]);
  float pair[2][64];
  set.matrix(kMatrixCosines, s, pair[0], pair[1]);
  float lanes[8][64] = {};
  float* const out[8] = {lanes[0], lanes[1], lanes[2], lanes[3],
                         lanes[4], lanes[5], lanes[6], lanes[7]};
  set.matrix_in_lanes(kMatrixCosines, s, out);
  Outputs outputs(&pair[0][0], &pair[0][0] + 128);
  for (int step = 0; step < 8; ++step) {
    for (int i = 0; i < 64; ++i) outputs.push_back(step < set.matrix_lanes ? lanes[step][i] : 0.0);
  }
  return outputs;
}

Outputs MatrixFormula(const KernelSet& set) {
  Outputs expected;
  for (int step = 0; step < 2; ++step) {
    for (int i = 0; i < 64; ++i) expected.push_back(VValue(&kSteps[32 * step], i));
  }
  for (int step = 0; step < 8; ++step) {
    for (int i = 0; i < 64; ++i)
      expected.push_back(step < set.matrix_lanes ? VValue(&kSteps[32 * step], i) : 0.0);
  }
  return expected;
}

// Small enough not to clip; at offsets where the older step's values wrap around the ring.
const std::vector<float> kRing = RandomLines(2048, 21, 0.2f);
constexpr int kWindowOffsets[] = {0, 64, 1920, 1984};

Outputs Window(const KernelSet& set) {
  Outputs outputs;
  for (int offset : kWindowOffsets) {
    std::int16_t out[64];
    set.window(kWindow.d, kRing.data(), offset, out);
    outputs.insert(outputs.end(), out, out + 64);
  }
  return outputs;
}

Outputs WindowFormula(const KernelSet&) {
  const float* d = kWindow.d;
  Outputs expected;
  for (int offset : kWindowOffsets) {
    for (int step = 0; step < 2; ++step) {
      const int start = offset + 64 * (1 - step);
      for (int j = 0; j < 32; ++j) {
        double sum = 0;
        for (int i = 0; i < 8; ++i) {
          sum += double{d[64 * i + j]} * kRing[(start + 128 * i + j) & 2047];
          sum += double{d[64 * i + 32 + j]} * kRing[(start + 128 * i + 96 + j) & 2047];
        }
        expected.push_back(sum * 32768);
      }
    }
  }
  return expected;
}

// Sums that round half to even and clip, and random ones, through a window that passes V[0..31]
// of the newer step through unchanged; the older step's V, 64 values on (wrapping to 0), is 0.
std::vector<float> PcmSums() {
  std::vector<float> sums = {0.5f,     1.5f,      2.5f,     -0.5f,     -1.5f,
                             40000.0f, -40000.0f, 32767.5f, -32768.5f, 1e30f};
  for (float& sum : sums) sum /= 32768.0f;
  const std::vector<float> random = RandomLines(22, 27, 1.2f);
  sums.insert(sums.end(), random.begin(), random.end());
  return sums;
}

Outputs Pcm(const KernelSet& set) {
  const std::vector<float> sums = PcmSums();
  alignas(16) float unit[512] = {};
  std::fill(unit, unit + 32, 1.0f);
  alignas(16) float ring[2048] = {};
  constexpr int kOffset = 1984;
  std::copy(sums.begin(), sums.end(), ring + kOffset);
  std::int16_t out[64];
  set.window(unit, ring, kOffset, out);
  return Outputs(out, out + 64);
}

Outputs PcmFormula(const KernelSet&) {
  Outputs expected(32, 0.0);
  for (float sum : PcmSums()) {
    expected.push_back(std::nearbyint(std::clamp(double{sum} * 32768, -32768.0, 32767.0)));
  }
  return expected;
}

std::vector<std::int16_t> Channel(int factor) {
  std::vector<std::int16_t> samples(kGranuleLines);
  for (int i = 0; i < kGranuleLines; ++i) samples[i] = static_cast<std::int16_t>(i * factor);
  return samples;
}

Outputs Interleave(const KernelSet& set) {
  std::int16_t frames[1152];
  set.interleave(Channel(37).data(), Channel(-91).data(), frames);
  return Outputs(frames, frames + 1152);
}

Outputs InterleaveFormula(const KernelSet&) {
  Outputs expected;
  for (int i = 0; i < kGranuleLines; ++i) {
    expected.push_back(Channel(37)[i]);
    expected.push_back(Channel(-91)[i]);
  }
  return expected;
}

// Silence, a negative zero, and one tiny value at each place.
std::vector<std::vector<float>> SilenceCases() {
  std::vector<std::vector<float>> cases(2, std::vector<float>(18, 0.0f));
  cases[1][3] = -0.0f;
  for (int i = 0; i < 18; ++i) {
    cases.emplace_back(18, 0.0f);
    cases.back()[i] = 1e-30f;
  }
  return cases;
}

Outputs IsSilent(const KernelSet& set) {
  Outputs outputs;
  for (const std::vector<float>& lines : SilenceCases())
    outputs.push_back(set.is_silent(lines.data()));
  return outputs;
}

Outputs IsSilentFormula(const KernelSet&) {
  Outputs expected;
  for (const std::vector<float>& lines : SilenceCases()) {
    expected.push_back(std::all_of(lines.begin(), lines.end(), [](float x) { return x == 0; }));
  }
  return expected;
}

const std::vector<float> kAliasLines = RandomLines(kGranuleLines, 24);

struct Butterflies {
  float cs[8];
  float ca[8];
};

Butterflies AliasCoefficients() {
  Butterflies b;
  for (int i = 0; i < 8; ++i) {
    const double c = tables::kAntialiasC[i];
    b.cs[i] = static_cast<float>(1 / std::sqrt(1 + c * c));
    b.ca[i] = static_cast<float>(c / std::sqrt(1 + c * c));
  }
  return b;
}

// Across 31 boundaries, and across the first alone (mixed blocks).
Outputs Alias(const KernelSet& set) {
  const Butterflies b = AliasCoefficients();
  Outputs outputs;
  for (int boundaries : {31, 1}) {
    std::vector<float> xr = kAliasLines;
    set.alias(xr.data(), boundaries, b.cs, b.ca);
    outputs.insert(outputs.end(), xr.begin(), xr.end());
  }
  return outputs;
}

Outputs AliasFormula(const KernelSet&) {
  const Butterflies b = AliasCoefficients();
  Outputs expected;
  for (int boundaries : {31, 1}) {
    Outputs xr(kAliasLines.begin(), kAliasLines.end());
    for (int sb = 1; sb <= boundaries; ++sb) {
      for (int i = 0; i < 8; ++i) {
        const double up = kAliasLines[18 * sb - 1 - i];
        const double down = kAliasLines[18 * sb + i];
        xr[18 * sb - 1 - i] = up * b.cs[i] - down * b.ca[i];
        xr[18 * sb + i] = down * b.cs[i] + up * b.ca[i];
      }
    }
    expected.insert(expected.end(), xr.begin(), xr.end());
  }
  return expected;
}

const std::vector<float> kImdctLines = RandomLines(18, 22);
const std::vector<float> kImdctMatrix = RandomLines(18 * 36, 23);

Outputs LongImdct(const KernelSet& set) {
  float z[36];
  set.long_imdct(kImdctLines.data(), reinterpret_cast<const float(*)[36]>(kImdctMatrix.data()), z);
  return Outputs(z, z + 36);
}

Outputs LongImdctFormula(const KernelSet&) {
  Outputs expected(36, 0.0);
  for (int i = 0; i < 36; ++i) {
    for (int k = 0; k < 18; ++k) expected[i] += double{kImdctMatrix[36 * k + i]} * kImdctLines[k];
  }
  return expected;
}

Outputs ShortImdct(const KernelSet& set) {
  float z[36];
  set.short_imdct(kImdctLines.data(), reinterpret_cast<const float(*)[12]>(kImdctMatrix.data()), z);
  return Outputs(z, z + 36);
}

Outputs ShortImdctFormula(const KernelSet&) {
  Outputs expected(36, 0.0);
  for (int i = 0; i < 36; ++i) {
    for (int w = 0; w < 3; ++w) {
      const int n = i - 6 - 6 * w;  // output n of window w
      if (n < 0 || n >= 12) continue;
      for (int k = 0; k < 6; ++k)
        expected[i] += double{kImdctMatrix[12 * k + n]} * kImdctLines[3 * k + w];
    }
  }
  return expected;
}

// Rows and overlap `kStride` floats apart, with a column on each side that must stay as it was.
constexpr int kStride = 11;
const std::vector<float> kKept = RandomLines(18 * kStride, 26);
constexpr float kUntouched = 99.0f;

Outputs RowsAndOverlap(const float* rows, const std::vector<float>& overlap) {
  Outputs outputs(rows, rows + 18 * kStride);
  outputs.insert(outputs.end(), overlap.begin(), overlap.end());
  return outputs;
}

// The rows and the overlap after `subbands` subbands from column 1 on: out[t] + kept[t],
// negated at odd times of odd subbands, and new[t].
Outputs TimeOrderFormula(int subbands, const std::vector<double> (&out)[8],
                         const std::vector<double> (&next)[8]) {
  Outputs rows(18 * kStride, kUntouched);
  Outputs overlap(kKept.begin(), kKept.end());
  for (int s = 0; s < subbands; ++s) {
    for (int t = 0; t < 18; ++t) {
      const int at = t * kStride + 1 + s;
      // Rounded to float: the sum of two floats is then exactly the kernel's.
      const double sum = static_cast<float>(out[s][t] + kKept[at]);
      rows[at] = (s % 2 && t % 2) ? -sum : sum;
      overlap[at] = next[s][t];
    }
  }
  rows.insert(rows.end(), overlap.begin(), overlap.end());
  return rows;
}

const std::vector<float> kTransforms = RandomLines(4 * 36, 25);

Outputs ToTimeOrder(const KernelSet& set) {
  float z[4][36];
  std::copy(kTransforms.begin(), kTransforms.end(), &z[0][0]);
  std::vector<float> overlap = kKept;
  std::vector<float> rows(18 * kStride, kUntouched);
  set.to_time_order(z, overlap.data() + 1, rows.data() + 1, kStride);
  return RowsAndOverlap(rows.data(), overlap);
}

Outputs ToTimeOrderFormula(const KernelSet&) {
  std::vector<double> out[8];
  std::vector<double> next[8];
  for (int s = 0; s < 4; ++s) {
    out[s].assign(kTransforms.begin() + 36 * s, kTransforms.begin() + 36 * s + 18);
    next[s].assign(kTransforms.begin() + 36 * s + 18, kTransforms.begin() + 36 * s + 36);
  }
  return TimeOrderFormula(4, out, next);
}

const std::vector<float> kLongLines = RandomLines(144, 30);
const std::vector<float> kAnyWindow = RandomLines(36, 32);

Outputs LongBlocks(const KernelSet& set) {
  std::vector<float> overlap = kKept;
  std::vector<float> rows(18 * kStride, kUntouched);
  set.long_blocks(kLongLines.data(), kDct4, kAnyWindow.data(), overlap.data() + 1, rows.data() + 1,
                  kStride);
  return RowsAndOverlap(rows.data(), overlap);
}

// The DCT-IV of each subband, then the window.
Outputs LongBlocksFormula(const KernelSet&) {
  std::vector<double> out[8];
  std::vector<double> next[8];
  for (int s = 0; s < 8; ++s) {
    double y[18] = {};
    for (int n = 0; n < 18; ++n) {
      for (int k = 0; k < 18; ++k)
        y[n] += std::cos(kPi / 18 * (n + 0.5) * (k + 0.5)) * kLongLines[18 * s + k];
    }
    for (int t = 0; t < 18; ++t) {
      out[s].push_back(kAnyWindow[t] * y[t < 9 ? 9 + t : 26 - t]);
      next[s].push_back(kAnyWindow[18 + t] * y[t < 9 ? 8 - t : t - 9]);
    }
  }
  return TimeOrderFormula(8, out, next);
}

// Every count from 0 to 12, so that every tail length is met; the 13th line stays as it was.
constexpr int kMaxCount = 12;
const std::vector<float> kLeft = RandomLines(kMaxCount + 1, 28);
const std::vector<float> kRight = RandomLines(kMaxCount + 1, 29);
constexpr float kGain = 0.37f;
constexpr float kIntensityLeft = 0.25f;
constexpr float kIntensityRight = 0.75f;

Outputs Scale(const KernelSet& set) {
  Outputs outputs;
  for (int count = 0; count <= kMaxCount; ++count) {
    std::vector<float> lines = kLeft;
    set.scale(lines.data(), count, kGain);
    outputs.insert(outputs.end(), lines.begin(), lines.end());
  }
  return outputs;
}

// Products of two floats are exact in double: rounded to float, they are the float products.
double FloatProduct(float a, float b) { return static_cast<float>(double{a} * b); }

Outputs ScaleFormula(const KernelSet&) {
  Outputs expected;
  for (int count = 0; count <= kMaxCount; ++count) {
    for (int i = 0; i <= kMaxCount; ++i)
      expected.push_back(i < count ? FloatProduct(kLeft[i], kGain) : kLeft[i]);
  }
  return expected;
}

template <class Loop>
Outputs StereoLoop(Loop loop) {
  Outputs outputs;
  for (int count = 0; count <= kMaxCount; ++count) {
    std::vector<float> left = kLeft;
    std::vector<float> right = kRight;
    loop(left.data(), right.data(), count);
    outputs.insert(outputs.end(), left.begin(), left.end());
    outputs.insert(outputs.end(), right.begin(), right.end());
  }
  return outputs;
}

template <class Line>
Outputs StereoFormula(Line line) {
  Outputs expected;
  for (int count = 0; count <= kMaxCount; ++count) {
    Outputs left(kLeft.begin(), kLeft.end());
    Outputs right(kRight.begin(), kRight.end());
    for (int i = 0; i < count; ++i) line(kLeft[i], kRight[i], &left[i], &right[i]);
    expected.insert(expected.end(), left.begin(), left.end());
    expected.insert(expected.end(), right.begin(), right.end());
  }
  return expected;
}

Outputs MidSide(const KernelSet& set) {
  return StereoLoop([&](float* l, float* r, int count) { set.mid_side(l, r, count); });
}

Outputs MidSideFormula(const KernelSet&) {
  return StereoFormula([](float mid, float side, double* left, double* right) {
    *left = (double{mid} + side) / std::sqrt(2.0);
    *right = (double{mid} - side) / std::sqrt(2.0);
  });
}

Outputs Intensity(const KernelSet& set) {
  return StereoLoop([&](float* l, float* r, int count) {
    set.intensity(l, r, count, kIntensityLeft, kIntensityRight);
  });
}

Outputs IntensityFormula(const KernelSet&) {
  return StereoFormula([](float value, float, double* left, double* right) {
    *left = FloatProduct(value, kIntensityLeft);
    *right = FloatProduct(value, kIntensityRight);
  });
}

// ---- the table

struct KernelCase {
  const char* kernel;
  Outputs (*run)(const KernelSet& set);
  Outputs (*formula)(const KernelSet& set);
  // The distance allowed from the formula, and from the portable set: each set rounds in its own
  // order (and the vector sets' matrixing and DCT-IV are fast transforms), but by little.
  double from_formula;
  double from_portable;
};

const KernelCase kKernelCases[] = {
    {"matrix", Matrix, MatrixFormula, 1e-5, 1e-5},
    // Rounded to the nearest step, with the float sums' own error on top.
    {"window", Window, WindowFormula, 0.52, 1},
    {"window (PCM rounding and clipping)", Pcm, PcmFormula, 0, 0},
    {"interleave", Interleave, InterleaveFormula, 0, 0},
    {"is_silent", IsSilent, IsSilentFormula, 0, 0},
    {"alias", Alias, AliasFormula, 1e-6, 1e-6},
    {"long_imdct", LongImdct, LongImdctFormula, 1e-5, 1e-5},
    {"short_imdct", ShortImdct, ShortImdctFormula, 1e-5, 1e-5},
    {"to_time_order", ToTimeOrder, ToTimeOrderFormula, 0, 0},
    {"long_blocks", LongBlocks, LongBlocksFormula, 1e-5, 1e-5},
    {"scale", Scale, ScaleFormula, 0, 0},
    {"mid_side", MidSide, MidSideFormula, 1e-6, 1e-6},
    {"intensity", Intensity, IntensityFormula, 0, 0},
};

const KernelSet& SetNamed(const std::string& name) {
  for (const KernelSet* set : AvailableKernelSets()) {
    if (name == set->name) return *set;
  }
  ADD_FAILURE() << "no kernel set " << name;
  return kPortableKernels;
}

// Compares the outputs one by one; stops at the first that is too far.
void ExpectNear(const Outputs& got, const Outputs& expected, double tolerance, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_LE(std::abs(got[i] - expected[i]), tolerance)
        << what << ", output " << i << ": " << got[i] << " against " << expected[i];
  }
}

TEST(KernelSetTest, EveryKernelOfEverySetMatchesItsFormulaAndThePortableSet) {
  for (const std::string& name : testing::KernelSetNames()) {
    const KernelSet& set = SetNamed(name);
    ASSERT_TRUE(set.matrix_lanes == 4 || set.matrix_lanes == 8) << name;
    for (const KernelCase& kernel : kKernelCases) {
      SCOPED_TRACE(name + " " + kernel.kernel);
      const Outputs got = kernel.run(set);
      ExpectNear(got, kernel.formula(set), kernel.from_formula, "formula");
      if (&set != &kPortableKernels) {
        // The portable set matrixes four steps in lanes: compare what both give.
        Outputs portable = kernel.run(kPortableKernels);
        Outputs mine = got;
        if (kernel.run == Matrix) {
          mine.resize(128 + 4 * 64);
          portable.resize(128 + 4 * 64);
        }
        ExpectNear(mine, portable, kernel.from_portable, "portable");
      }
    }
  }
}

TEST(KernelSetTest, ForcingNamesOnlySetsThisProcessorRuns) {
  EXPECT_STREQ(AvailableKernelSets().front()->name, "portable");
  EXPECT_FALSE(ForceKernelSet("no such set"));
  EXPECT_EQ(&ActiveKernels(), AvailableKernelSets().back());
  {
    const testing::ScopedKernelSet portable("portable");
    EXPECT_TRUE(portable.forced());
    EXPECT_EQ(&ActiveKernels(), &kPortableKernels);
  }
  EXPECT_EQ(&ActiveKernels(), AvailableKernelSets().back());
}

}  // namespace
}  // namespace mp3
