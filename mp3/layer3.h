#pragma once
// What every stage and kernel of the decoder agrees on about a granule.

namespace mp3 {

/// A granule's spectral lines per channel, and the samples per channel that they become.
inline constexpr int kGranuleLines = 576;

}  // namespace mp3
