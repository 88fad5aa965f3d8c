#pragma once
// Sample-rate conversion of two-channel 16-bit PCM between 32000, 44100 and 48000 Hz, for a
// stretch of a stream whose frames are at another rate than the first frame's.
//
// A polyphase windowed-sinc (Kaiser) interpolator: output sample j lies at input time
// j * down / up, where up / down is the output rate over the input rate in lowest terms, and
// is the input filtered by the sinc of the lower Nyquist frequency at that point. A stretch is
// converted as a whole: its ends are extended by mirroring the samples at its edges, so that
// output j = 0 lies on the stretch's first input sample, nothing is delayed, and a stretch of n
// input samples gives ceil(n * up / down) output samples.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp3 {

struct Resampler {
  int from_rate = 0;
  int to_rate = 0;
  int up = 1;                    // output rate / gcd: the count of phases
  int down = 1;                  // input rate / gcd
  int half_width = 0;            // input samples on each side of an output sample
  std::vector<float> taps;       // up phases of 2 * half_width taps, the earliest input first
  std::vector<float> input;      // interleaved stereo; input[0] is input sample `first_input`
  std::int64_t first_input = 0;  // negative while the mirrored start is held
  std::int64_t fed = 0;          // input samples of the stretch so far
  std::int64_t next_output = 0;  // j of the next output sample
  bool mirrored_start = false;
};

/// Readies `resampler` for a new stretch from `from_rate` to `to_rate` (both 32000, 44100 or
/// 48000 and different). The filter is built only when the pair of rates changes.
void StartStretch(Resampler* resampler, int from_rate, int to_rate);

/// Takes `frames` more input sample frames (interleaved stereo) of the stretch and appends to
/// `out` the output samples that they complete.
void FeedStretch(Resampler& resampler, const std::int16_t* stereo, std::size_t frames,
                 std::vector<std::int16_t>* out);

/// Ends the stretch: appends its remaining output samples to `out`.
void FinishStretch(Resampler& resampler, std::vector<std::int16_t>* out);

}  // namespace mp3
