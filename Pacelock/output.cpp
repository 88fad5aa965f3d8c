// The output's queue, its writer thread, the bounded drain at the end and the report of lost
// lines.

#include "output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "output_stream.h"
#include "stop_flag.h"

namespace pacelock {
namespace {

using Clock = std::chrono::steady_clock;
using output_detail::Attempt;

// Small enough for the free room of a pipe or a terminal that poll has called writable, so
// that a write does not block once it is made.
constexpr std::size_t kPieceBytes = 1024;
// The longest wait for a stream that takes nothing: the give-up time, once set, bounds it too.
constexpr std::chrono::milliseconds kWaitSlice{200};
// How much later than the give-up time the writer may leave a stream's wait.
constexpr std::chrono::milliseconds kGiveUpMargin{20};
// After a signal interrupted a write at the end: a terminal that refuses a background job
// sends SIGTTOU for every try.
constexpr std::chrono::milliseconds kRetryPause{10};
// Without the writer thread, how long a line's own thread waits for the stream.
constexpr std::chrono::milliseconds kDirectWriteLimit{1000};
// Chunks made ready by the main thread, so that a worker's line is queued without an
// allocation of its own: the first allocation of a thread gives it an arena of the C library's
// allocator, a megabyte for every few hundred workers.
constexpr int kSpareChunks = 4;
constexpr std::size_t kChunkBytes = 16 * 1024;
// The time the loss report gets after the lines' deadline.
constexpr std::chrono::milliseconds kReportTime{150};

struct Chunk {
  Stream stream = Stream::kOut;
  std::string text;
};

struct Loss {
  int lines = 0;
  int first_error = 0;  // the system's code of the first write error; 0 when there was none
};

struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Chunk> queue;  // in emission order; adjacent lines of one stream share a chunk
  std::list<Chunk> spare;  // emptied chunks that keep their storage; nodes move by splice
  bool writer_running = false;
  bool closed = false;     // FinishOutput has run: later lines are not written
  bool abandoned = false;  // FinishOutput has counted the writer's chunk as lost
  // The chunk the writer is writing, its one element while it writes, taken from the queue; its
  // text is read without the lock by both the writer and FinishOutput, and changed by neither
  // while it is there.
  std::list<Chunk> writing;
  std::atomic<std::size_t> in_flight_done{0};
  std::atomic<Clock::rep> give_up_at{Clock::time_point::max().time_since_epoch().count()};
  std::array<Loss, 2> loss;
};
// Never destroyed: the writer may still be waiting on a stream while the process ends. Built in
// static storage: under a tight address-space limit even the first allocation can fail, and
// not even its exception can be made before main.
alignas(Output) unsigned char output_storage[sizeof(Output)];
Output& output = *new (output_storage) Output;

int FdOf(Stream stream) { return stream == Stream::kOut ? 1 : 2; }
Loss& LossOf(Stream stream) { return output.loss[stream == Stream::kOut ? 0 : 1]; }

int CountLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Clock::time_point GiveUpAt() {
  return Clock::time_point(Clock::duration(output.give_up_at.load()));
}
void SetGiveUpAt(Clock::time_point when) {
  output.give_up_at.store(when.time_since_epoch().count());
}

struct ChunkResult {
  std::size_t written = 0;
  int error = 0;  // the system's code when the stream refused the bytes
};

// A pause that the terminal asked for by SIGTTOU is carried out by the main thread; the
// writer tries again once the tool runs again (in the foreground, or stopped again when
// continued in the background), not before: each try would ask for one more pause.
void WaitWhilePausePending() {
  while (PausePending() && !StopRequested()) std::this_thread::sleep_for(kRetryPause);
}

// Writes `text` to the stream until all of it is out, the give-up time (the earlier of the
// shared one and `limit`) has come, or the stream refuses it. `done` follows the progress.
ChunkResult WriteChunk(Stream stream, std::string_view text, Clock::time_point limit,
                       bool on_writer_thread, std::atomic<std::size_t>& done) {
  for (;;) {
    const std::size_t written = done.load();
    if (written >= text.size()) return {written, 0};
    const Clock::time_point give_up = std::min(limit, GiveUpAt());
    const Clock::time_point now = Clock::now();
    if (now >= give_up) return {written, 0};
    const auto wait = std::min<std::chrono::milliseconds>(
        kWaitSlice, std::chrono::ceil<std::chrono::milliseconds>(give_up - now));
    const output_detail::WriteOutcome outcome =
        output_detail::WriteSome(FdOf(stream), text.substr(written, kPieceBytes), wait);
    switch (outcome.attempt) {
      case Attempt::kWritten:
        done.store(written + outcome.written);
        break;
      case Attempt::kNotYet:
        break;
      case Attempt::kInterrupted:
        if (on_writer_thread) WaitWhilePausePending();
        if (StopRequested() || !on_writer_thread) std::this_thread::sleep_for(kRetryPause);
        break;
      case Attempt::kFailed:
        return {written, outcome.error};
    }
  }
}

// With the lock held.
void CountLoss(Stream stream, std::string_view unwritten, int error) {
  Loss& loss = LossOf(stream);
  loss.lines += CountLines(unwritten);
  if (loss.first_error == 0) loss.first_error = error;
}

[[noreturn]] void RunWriter() {
  output_detail::TakeTerminalStops();
  std::unique_lock lock(output.mutex);
  for (;;) {
    output.changed.wait(lock, [] { return !output.queue.empty(); });
    output.writing.splice(output.writing.end(), output.queue, output.queue.begin());
    Chunk& chunk = output.writing.front();
    output.in_flight_done.store(0);
    output.abandoned = false;
    lock.unlock();
    const std::string_view text = chunk.text;
    const ChunkResult result =
        WriteChunk(chunk.stream, text, Clock::time_point::max(), true, output.in_flight_done);
    lock.lock();
    if (!output.abandoned) CountLoss(chunk.stream, text.substr(result.written), result.error);
    chunk.text.clear();
    output.spare.splice(output.spare.end(), output.writing);
    output.changed.notify_all();
  }
}

void WriteDirect(Stream stream, std::string_view lines, Clock::time_point limit) {
  static std::mutex one_at_a_time;
  const std::lock_guard writing(one_at_a_time);
  std::atomic<std::size_t> done{0};
  const ChunkResult result = WriteChunk(stream, lines, limit, false, done);
  const std::lock_guard lock(output.mutex);
  CountLoss(stream, lines.substr(result.written), result.error);
}

// With the lock held: what the writer has not written by now is lost, its own chunk too when
// it cannot leave it (a write that blocks).
void DropUnwritten() {
  for (const Chunk& chunk : output.queue) CountLoss(chunk.stream, chunk.text, 0);
  output.queue.clear();
  if (!output.writing.empty() && !output.abandoned) {
    const Chunk& chunk = output.writing.front();
    const std::string_view text = chunk.text;
    CountLoss(chunk.stream, text.substr(std::min(output.in_flight_done.load(), text.size())), 0);
    output.abandoned = true;
  }
}

bool Drained() { return output.queue.empty() && output.writing.empty(); }

// One line per stream that lost lines; empty when none did. With the lock held.
std::string LossReport() {
  struct Names {
    const char* in_sentence;
    const char* leading;
  };
  constexpr Names kNames[] = {{"standard output", "Standard output"},
                              {"standard error", "Standard error"}};
  std::string report;
  for (std::size_t i = 0; i < output.loss.size(); ++i) {
    const Loss& loss = output.loss[i];
    if (loss.lines == 0) continue;
    std::array<char, 200> line{};
    if (loss.first_error != 0) {
      (void)std::snprintf(line.data(), line.size(), "Cannot write to %s (%s): %d lines lost.\n",
                          kNames[i].in_sentence, std::strerror(loss.first_error), loss.lines);
    } else {
      (void)std::snprintf(line.data(), line.size(), "%s was not read in time: %d lines dropped.\n",
                          kNames[i].leading, loss.lines);
    }
    report += line.data();
  }
  return report;
}

}  // namespace

void StartOutput() {
  output_detail::RefuseTerminalStops();
  try {
    for (int i = 0; i < kSpareChunks; ++i) {
      output.spare.emplace_back();
      output.spare.back().text.reserve(kChunkBytes);
    }
    std::thread(RunWriter).detach();
    const std::lock_guard lock(output.mutex);
    output.writer_running = true;
  } catch (const std::exception&) {
    // Each line is then written by its own thread, SIGTTOU still refused: a background job's
    // lines reach the terminal as if `stty -tostop`.
  }
}

void Emit(Stream stream, std::string_view lines) {
  std::unique_lock lock(output.mutex);
  if (output.closed) return;
  if (!output.writer_running) {
    lock.unlock();
    WriteDirect(stream, lines, Clock::now() + kDirectWriteLimit);
    return;
  }
  try {
    if (output.queue.empty() || output.queue.back().stream != stream) {
      if (output.spare.empty()) output.spare.emplace_back();
      output.queue.splice(output.queue.end(), output.spare, output.spare.begin());
      output.queue.back().stream = stream;
    }
    output.queue.back().text.append(lines);
  } catch (const std::bad_alloc&) {
    CountLoss(stream, lines, 0);
    return;
  }
  output.changed.notify_all();
}

bool FinishOutput(Clock::time_point deadline) {
  std::unique_lock lock(output.mutex);
  if (output.writer_running) {
    SetGiveUpAt(deadline);
    (void)output.changed.wait_until(lock, deadline + kGiveUpMargin, Drained);
    DropUnwritten();
  }
  output.closed = true;
  bool whole = true;
  for (const Loss& loss : output.loss) whole = whole && loss.lines == 0;
  if (whole) return true;
  std::string report;
  try {
    report = LossReport();
  } catch (const std::bad_alloc&) {
    return false;  // the status alone tells it
  }
  const Clock::time_point report_deadline = deadline + kReportTime;
  if (!output.writer_running) {
    lock.unlock();
    WriteDirect(Stream::kErr, report, report_deadline);
    return false;
  }
  SetGiveUpAt(report_deadline);
  try {
    output.queue.push_back(Chunk{Stream::kErr, std::move(report)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  output.changed.notify_all();
  (void)output.changed.wait_until(lock, report_deadline + kGiveUpMargin, Drained);
  return false;
}

}  // namespace pacelock
