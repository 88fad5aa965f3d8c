#pragma once
// Every line the tool writes, in the order it is emitted, leaves through one writer thread of
// its own, so that a stream that takes nothing (a pipe nobody reads, a terminal that refuses a
// background job) holds up no worker, no release and no end.

#include <chrono>
#include <string_view>

namespace pacelock {

enum class Stream { kOut, kErr };

/// Starts the writer thread. Without it (it could not be started, or a test never asks for
/// it) each line is written by the thread that emits it, giving up after a while.
void StartOutput();

/// Queues one or more whole lines for `stream`; never waits for the stream.
void Emit(Stream stream, std::string_view lines);

/// Waits until every line has been written or `deadline` has come; the lines not written by
/// then are dropped. A lost line or a write error is then told once on standard error, with a
/// little more time for that. Returns whether every line got out.
[[nodiscard]] bool FinishOutput(std::chrono::steady_clock::time_point deadline);

}  // namespace pacelock
