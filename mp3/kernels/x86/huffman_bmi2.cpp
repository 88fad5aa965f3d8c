// Huffman decoding with BMI2's shifts (shlx, shrx), for the AVX2 set: the loops of
// huffman_loops.h inlined into the one function of this file that carries the target.

#include "mp3/huffman_loops.h"
#include "mp3/kernels/x86/x86.h"

namespace mp3 {

__attribute__((target("bmi2"))) bool DecodeSpectrumBmi2(BitReader& reader,
                                                        const GranuleInfo& info,
                                                        int sample_rate_index,
                                                        std::size_t end_position,
                                                        float lines[kGranuleLines],
                                                        int* nonzero_end, std::string* error) {
  return huffman::DecodeSpectrumBody(reader, info, sample_rate_index, end_position, lines,
                                     nonzero_end, error);
}

}  // namespace mp3
