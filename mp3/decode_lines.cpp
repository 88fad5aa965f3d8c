/*
 * Both entry points hand the work to the active kernel set's decode_spectra, which takes two tasks
 * at once; a single spectrum goes in as a pair whose second task is empty.
 */
#include "mp3/decode_lines.h"

#include "mp3/kernels/kernels.h"

namespace mp3 {

bool DecodeSpectra(const SpectrumTask& first, const SpectrumTask& second,
                   const ScaleFactorBands& bands, std::string* error) {
  return ActiveKernels().decode_spectra(first, second, bands, error);
}

bool DecodeSpectrum(BitReader& reader, const GranuleInfo& info, const ScaleFactorBands& bands,
                    std::size_t end_position, float lines[kGranuleLines], int* nonzero_end,
                    std::string* error) {
  const SpectrumTask task{&reader, &info, end_position, lines, nonzero_end};
  return DecodeSpectra(task, SpectrumTask{}, bands, error);
}

}  // namespace mp3
