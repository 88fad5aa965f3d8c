// Stand-in: how long after SIGINT a program has ended, natively and under the emulator, when its
// end is an orderly one like Pacelock's: the handler writes an eventfd, the main thread wakes
// from ppoll, tells a worker thread (waiting on a condition variable) to end, joins it, prints
// a line and returns. Only the end's path runs for the first time after the signal; under
// qemu-aarch64 it is translated then, which is most of the difference. exit_time.py beside
// this file sends the signal and times it until the process has been reaped.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

int wake_fd = -1;

void OnInterrupt(int) {
  const std::uint64_t one = 1;
  (void)!write(wake_fd, &one, sizeof one);
}

}  // namespace

int main() {
  wake_fd = eventfd(0, EFD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop; });
  });
  std::puts("ready");
  std::fflush(stdout);
  pollfd wake{wake_fd, POLLIN, 0};
  while (ppoll(&wake, 1, nullptr, nullptr) < 0) {
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  worker.join();
  std::printf("ended after %s\n", "SIGINT");
  return 0;
}
