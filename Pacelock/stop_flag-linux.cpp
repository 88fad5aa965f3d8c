// Linux: the signal handlers (stop, fault, job control), the eventfds that wake every sleeper at
// once, and the pause carried out as the system would have stopped the tool.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "stop_flag.h"
#include "stop_flag_platform.h"

namespace pacelock {
namespace {

// Written to once per stop and never read, so it stays readable and every poller wakes for
// good. Set before the handlers are installed; -1 when it could not be created.
int wake_fd = -1;
// Readable while a pause is pending: written by the handler, emptied once the pause is over.
int pause_fd = -1;

// A pause is pending while the requests outnumber the pauses carried out.
std::atomic<unsigned> pause_requests{0};
std::atomic<unsigned> pauses_done{0};
std::atomic<int> pause_signal{SIGTSTP};
// SIGCONTs received, and their count when the pending pause was asked for: a SIGCONT after that
// (fg or bg before the tool got to stop) means the pause is over before it began.
std::atomic<unsigned> continues{0};
std::atomic<unsigned> continues_at_pause{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "signal handlers need lock-free atomics");

constexpr std::chrono::milliseconds kSliceWithoutWakeFds{5};

// Signals whose default action ends the process and that come from outside it: each ends the
// tool the orderly way. SIGPIPE is not among them: it is ignored, so that a reader that went away
// costs the lines and nothing else.
constexpr int kStopSignals[] = {SIGHUP,    SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ};
// The same, but also raised by the system when the tool itself goes wrong.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
// Job control: the terminal's Ctrl+Z, and a background read or write of the terminal.
constexpr int kPauseSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void WriteOne(int fd) {
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

// Only async-signal-safe calls in the handlers: atomics, write(), getpid() and sigaction().
void OnStopSignal(int) {
  const int saved_errno = errno;
  RequestStop();
  errno = saved_errno;
}

// Sent by another process (kill, sigqueue), the signal asks the tool to end like any other.
// Raised by the system for a fault of the tool's own, or by its own abort(), nothing the tool
// holds can be trusted: the default action ends it.
void OnFaultSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (info->si_code <= 0 && info->si_pid != getpid()) {
    RequestStop();
  } else {
    struct sigaction system_default {};
    system_default.sa_handler = SIG_DFL;
    (void)sigaction(signal_number, &system_default, nullptr);
  }
  errno = saved_errno;
}

void OnPauseSignal(int signal_number) {
  const int saved_errno = errno;
  continues_at_pause.store(continues.load());
  pause_signal.store(signal_number);
  pause_requests.fetch_add(1);
  if (pause_fd >= 0) WriteOne(pause_fd);
  errno = saved_errno;
}

void OnContinue(int) { continues.fetch_add(1); }

timespec ToTimespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
}

void EmptyPauseFd() {
  std::uint64_t count = 0;
  if (pause_fd >= 0) (void)!read(pause_fd, &count, sizeof count);
}

// A signal that the caller left ignored stays ignored, as for any program: nohup's SIGHUP, the
// SIGINT and SIGQUIT of a script's background job.
bool IgnoredAtStart(int signal_number) {
  struct sigaction inherited {};
  return sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

// A launcher's blocked mask is inherited too, but a signal the tool ends or pauses on must get
// through: blocked, it would leave the tool unable to end and its targets held. Each signal
// given a handler joins this set, which is unblocked once they all have one.
sigset_t handled_signals;

void Handle(int signal_number, const struct sigaction& action) {
  (void)sigaction(signal_number, &action, nullptr);
  sigaddset(&handled_signals, signal_number);
}

// Without SA_RESTART: a blocked call (a write that the terminal refuses with SIGTTOU, a wait)
// returns, so that the thread can honour the pause or the stop instead of retrying at once.
void Install(int signal_number, void (*handler)(int)) {
  if (IgnoredAtStart(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  Handle(signal_number, action);
}

void InstallFaultHandler(int signal_number) {
  if (IgnoredAtStart(signal_number)) return;
  struct sigaction action {};
  action.sa_sigaction = OnFaultSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  Handle(signal_number, action);
}

}  // namespace

void stop_flag_detail::WakeWaiters() {
  if (wake_fd >= 0) WriteOne(wake_fd);
}

void stop_flag_detail::WaitForWakeOrTimeout(std::chrono::nanoseconds remaining) {
  if (wake_fd < 0 || pause_fd < 0) {
    const timespec slice =
        ToTimespec(std::min<std::chrono::nanoseconds>(remaining, kSliceWithoutWakeFds));
    (void)nanosleep(&slice, nullptr);
    return;
  }
  pollfd wakes[] = {{wake_fd, POLLIN, 0}, {pause_fd, POLLIN, 0}};
  const timespec timeout = ToTimespec(remaining);
  (void)ppoll(wakes, 2, &timeout, nullptr);  // EINTR only means: look again
}

bool PausePending() { return pause_requests.load() != pauses_done.load(); }

void CarryOutPause() {
  const unsigned requests = pause_requests.load();
  const int signal_number = pause_signal.load();
  // With SIGCONT held back, a continue that comes now cannot go unseen: one that came since the
  // request is counted, and one that comes after the raise drops the raised signal, as SIGCONT
  // drops every pending stop. The signal is raised while blocked and let in after the default
  // action is back, so that a second Ctrl+Z in between stops the process once, not twice.
  sigset_t held_back;
  sigemptyset(&held_back);
  sigaddset(&held_back, signal_number);
  sigaddset(&held_back, SIGCONT);
  sigset_t previous_mask;
  (void)pthread_sigmask(SIG_BLOCK, &held_back, &previous_mask);
  if (continues.load() == continues_at_pause.load()) {
    struct sigaction system_default {};
    system_default.sa_handler = SIG_DFL;
    struct sigaction own {};
    (void)sigaction(signal_number, &system_default, &own);
    (void)raise(signal_number);
    sigset_t only_the_signal;
    sigemptyset(&only_the_signal);
    sigaddset(&only_the_signal, signal_number);
    (void)pthread_sigmask(SIG_UNBLOCK, &only_the_signal, nullptr);  // stops here until SIGCONT
    (void)sigaction(signal_number, &own, nullptr);
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  pauses_done.store(requests);
  EmptyPauseFd();
}

void InstallStopHandlers() {
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pause_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sigemptyset(&handled_signals);
  for (const int signal_number : kStopSignals) Install(signal_number, OnStopSignal);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    Install(signal_number, OnStopSignal);
  }
  for (const int signal_number : kFaultSignals) InstallFaultHandler(signal_number);
  for (const int signal_number : kPauseSignals) Install(signal_number, OnPauseSignal);
  // Counted whatever the caller left: it only tells a pause that it is over.
  struct sigaction counting {};
  counting.sa_handler = OnContinue;
  sigemptyset(&counting.sa_mask);
  Handle(SIGCONT, counting);
  (void)signal(SIGPIPE, SIG_IGN);
  (void)pthread_sigmask(SIG_UNBLOCK, &handled_signals, nullptr);
}

}  // namespace pacelock
