/*
 * Holds the process-wide choice of kernel set, made at first use and replaceable by name.
 */
#include "mp3/kernels/kernels.h"

#include <atomic>

namespace mp3 {
namespace {

std::atomic<const KernelSet*>& Active() {
  static std::atomic<const KernelSet*> active{AvailableKernelSets().back()};
  return active;
}

}  // namespace

const KernelSet& ActiveKernels() { return *Active().load(std::memory_order_relaxed); }

bool ForceKernelSet(std::string_view name) {
  for (const KernelSet* set : AvailableKernelSets()) {
    if (name == set->name) {
      // Relaxed order is enough: the pointer leads only to const sets.
      Active().store(set, std::memory_order_relaxed);
      return true;
    }
  }
  // An unknown name leaves the active set unchanged.
  return false;
}

}  // namespace mp3
