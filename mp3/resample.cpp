#include "mp3/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mp3 {

namespace {

// The filter keeps the lower rate's band up to kPassband of its Nyquist frequency and rejects
// everything from kStopband of it on by kStopbandDb, beyond what 16-bit samples hold: nothing
// folds back, and half the power is kept at 95 % of the band, as sox keeps it.
constexpr double kPassband = 0.92;
constexpr double kStopband = 0.99;
constexpr double kStopbandDb = 100.0;
constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; term > 1e-12 * sum; ++k) {
    const double half_x_over_k = x / (2.0 * k);
    term *= half_x_over_k * half_x_over_k;
    sum += term;
  }
  return sum;
}

// Kaiser's estimate of the taps needed for the attenuation over a transition of `width`
// cycles per input sample.
int HalfWidthFor(double width) {
  const double taps = (kStopbandDb - 7.95) / (14.36 * width);
  return static_cast<int>(std::ceil(taps / 2.0));
}

// The ideal low-pass at `cutoff` cycles per input sample, at `t` input samples, under a Kaiser
// window of `beta` (whose I0(beta) is `scale`).
double Kernel(double t, double cutoff, int half_width, double beta, double scale) {
  const double x = 2.0 * cutoff * t;
  const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
  const double r = t / half_width;
  const double window = r * r >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - r * r)) / scale;
  return 2.0 * cutoff * sinc * window;
}

void BuildFilter(Resampler* resampler) {
  const int divisor = std::gcd(resampler->from_rate, resampler->to_rate);
  resampler->up = resampler->to_rate / divisor;
  resampler->down = resampler->from_rate / divisor;
  const double nyquist = std::min(resampler->from_rate, resampler->to_rate) / 2.0;
  const double cutoff = (kStopband + kPassband) / 2.0 * nyquist / resampler->from_rate;
  const double width = (kStopband - kPassband) * nyquist / resampler->from_rate;
  const int half_width = HalfWidthFor(width);
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double scale = BesselI0(beta);
  const int count = 2 * half_width;
  resampler->half_width = half_width;
  resampler->taps.assign(static_cast<std::size_t>(resampler->up) * count, 0.0f);
  for (int phase = 0; phase < resampler->up; ++phase) {
    const double fraction = static_cast<double>(phase) / resampler->up;
    std::vector<double> taps(count);
    for (int i = 0; i < count; ++i) {
      taps[i] = Kernel(fraction + half_width - 1 - i, cutoff, half_width, beta, scale);
    }
    // Every phase passes a constant unchanged.
    const double gain = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (int i = 0; i < count; ++i) {
      resampler->taps[static_cast<std::size_t>(phase) * count + i] =
          static_cast<float>(taps[i] / gain);
    }
  }
}

std::int16_t ToSample(float value) {
  return static_cast<std::int16_t>(std::clamp(std::lrint(value), -32768L, 32767L));
}

std::size_t HeldFrames(const Resampler& resampler) { return resampler.input.size() / 2; }

// Appends `count` samples past input sample `edge`, the held ones before it mirrored.
void AppendMirror(Resampler& resampler, std::int64_t edge, int count) {
  for (int k = 1; k <= count; ++k) {
    const std::int64_t source = std::max(edge - k - resampler.first_input, std::int64_t{0});
    const std::size_t at = static_cast<std::size_t>(source) * 2;
    const float left = resampler.input[at];
    const float right = resampler.input[at + 1];
    resampler.input.push_back(left);
    resampler.input.push_back(right);
  }
}

void MirrorStart(Resampler& resampler) {
  const int count = resampler.half_width;
  const std::size_t held = HeldFrames(resampler);
  std::vector<float> start(static_cast<std::size_t>(count) * 2);
  for (int k = 1; k <= count; ++k) {
    const std::size_t source = std::min(static_cast<std::size_t>(k), held - 1) * 2;
    const std::size_t at = static_cast<std::size_t>(count - k) * 2;
    start[at] = resampler.input[source];
    start[at + 1] = resampler.input[source + 1];
  }
  resampler.input.insert(resampler.input.begin(), start.begin(), start.end());
  resampler.first_input = -count;
  resampler.mirrored_start = true;
}

// Appends the output samples whose taps are all held, up to output `end` (exclusive).
void Produce(Resampler& resampler, std::int64_t end, std::vector<std::int16_t>* out) {
  const int count = 2 * resampler.half_width;
  const std::int64_t held_end =
      resampler.first_input + static_cast<std::int64_t>(HeldFrames(resampler));
  for (; resampler.next_output < end; ++resampler.next_output) {
    const std::int64_t time = resampler.next_output * resampler.down;
    const std::int64_t sample = time / resampler.up;
    if (sample + resampler.half_width >= held_end) break;
    const float* taps = &resampler.taps[static_cast<std::size_t>(time % resampler.up) * count];
    const std::int64_t first = sample - resampler.half_width + 1 - resampler.first_input;
    const float* x = &resampler.input[static_cast<std::size_t>(first) * 2];
    float left = 0.0f;
    float right = 0.0f;
    for (int i = 0; i < count; ++i) {
      left += taps[i] * x[2 * i];
      right += taps[i] * x[2 * i + 1];
    }
    out->push_back(ToSample(left));
    out->push_back(ToSample(right));
  }
  // Drop what no later output sample reaches.
  const std::int64_t next_sample = resampler.next_output * resampler.down / resampler.up;
  const std::int64_t unused = next_sample - resampler.half_width + 1 - resampler.first_input;
  if (unused > 0) {
    resampler.input.erase(resampler.input.begin(),
                          resampler.input.begin() + static_cast<std::ptrdiff_t>(unused) * 2);
    resampler.first_input += unused;
  }
}

// The count of output samples that `fed` input samples give.
std::int64_t OutputsOf(const Resampler& resampler, std::int64_t fed) {
  return (fed * resampler.up + resampler.down - 1) / resampler.down;
}

}  // namespace

void StartStretch(Resampler* resampler, int from_rate, int to_rate) {
  if (resampler->from_rate != from_rate || resampler->to_rate != to_rate) {
    resampler->from_rate = from_rate;
    resampler->to_rate = to_rate;
    BuildFilter(resampler);
  }
  resampler->input.clear();
  resampler->first_input = 0;
  resampler->fed = 0;
  resampler->next_output = 0;
  resampler->mirrored_start = false;
}

void FeedStretch(Resampler& resampler, const std::int16_t* stereo, std::size_t frames,
                 std::vector<std::int16_t>* out) {
  resampler.input.insert(resampler.input.end(), stereo, stereo + frames * 2);
  resampler.fed += static_cast<std::int64_t>(frames);
  if (!resampler.mirrored_start) {
    if (resampler.fed <= resampler.half_width) return;
    MirrorStart(resampler);
  }
  Produce(resampler, OutputsOf(resampler, resampler.fed), out);
}

void FinishStretch(Resampler& resampler, std::vector<std::int16_t>* out) {
  if (resampler.fed == 0) return;
  if (!resampler.mirrored_start) MirrorStart(resampler);
  AppendMirror(resampler, resampler.fed - 1, resampler.half_width);
  Produce(resampler, OutputsOf(resampler, resampler.fed), out);
  resampler.fed = 0;
}

}  // namespace mp3
