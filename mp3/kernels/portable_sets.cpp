// Processors without vector kernels of their own run the portable set.

#include "mp3/kernels/kernels.h"

namespace mp3 {

std::span<const KernelSet* const> AvailableKernelSets() {
  static const KernelSet* const all[] = {&kPortableKernels};
  return all;
}

}  // namespace mp3
