// Stand-in: does the emulator show the reorderings that a weakly ordered processor may make?
//
// One thread writes data[i] and then flag[i] with relaxed atomics; the other waits for flag[i]
// and then reads data[i]. The AArch64 memory model allows the reader to see the flag and still
// the old data (stores and loads may each be reordered without a barrier); x86-64 keeps stores
// in order and loads in order, so there it never happens. Prints how often the reader saw the
// flag before the data.
//
// Build and run: see run.sh beside this file.

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

int main() {
  constexpr int kSlots = 1 << 20;
  constexpr int kRounds = 20;
  long reordered = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto data = std::make_unique<std::atomic<int>[]>(kSlots);
    auto flag = std::make_unique<std::atomic<int>[]>(kSlots);
    std::thread writer([&] {
      for (int i = 0; i < kSlots; ++i) {
        data[i].store(1, std::memory_order_relaxed);
        flag[i].store(1, std::memory_order_relaxed);
      }
    });
    for (int i = 0; i < kSlots; ++i) {
      while (flag[i].load(std::memory_order_relaxed) == 0) {
      }
      if (data[i].load(std::memory_order_relaxed) == 0) ++reordered;
    }
    writer.join();
  }
  std::printf("%d message passes, %ld saw the flag before the data\n", kSlots * kRounds, reordered);
  return 0;
}
