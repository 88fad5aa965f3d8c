#include "mp3/huffman.h"

namespace mp3 {

bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                   const ScaleFactorBands& bands, Error* error) {
  return ActiveKernels().decode_spectra(first, second, bands, error);
}

}  // namespace mp3
