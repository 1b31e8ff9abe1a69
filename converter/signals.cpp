/*
 * Keeps a table of worker pids and prebuilt signal lines so that a SIGTERM or SIGINT handler can
 * end the run. In the converter the handler forwards the signal to each tracked worker, removes
 * temporaries, reaps the workers and prints its line. In a worker it removes temporaries and dies
 * by the signal itself. track_worker and untrack_worker fill and clear entries, and become_worker
 * resets the table and switches to worker mode in a forked child.
 */
#include "converter/signals.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "publish/publish.hpp"

namespace zel2k4g {
namespace {

// A table that the handler can walk: 0 marks a free entry.
constexpr int worker_capacity = 1024;
// Entries are set and cleared by compare-exchange, so the handler reads whole pids. Beyond 1024
// live workers, track_worker leaves the extra ones untracked.
std::atomic<pid_t> workers[worker_capacity];
std::atomic<bool> in_worker{false};

// The lines written on each signal, made before any signal can come (strsignal is not safe in a
// handler). Plain storage that no destructor frees: a signal may also come while the process
// ends, after its objects are gone.
struct signal_text {
  char text[256];
  std::size_t size;
};
signal_text term_line{}, int_line{};

// The dispositions before end_cleanly_on_signals, given back by stop_ending_cleanly_on_signals.
struct sigaction earlier_term {
}, earlier_int{};
bool installed = false;

void write_all(const signal_text &line) {
  const char *p = line.text;
  std::size_t left = line.size;
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    // A write cut short by a signal is retried; any other failure, or a zero-byte write, gives up,
    // since the handler has no further way to report it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void on_signal(int sig) {
  // A worker neither forwards nor waits. It restores the default action and unblocks the signal,
  // which sa_mask blocked during the handler, so raise ends it by the signal; _exit runs only if
  // raise returns.
  if (in_worker.load()) {
    publish::remove_temporaries();
    ::signal(sig, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }
  for (std::atomic<pid_t> &w : workers) {
    const pid_t pid = w.load();
    if (pid > 0) ::kill(pid, sig);
  }
  publish::remove_temporaries();
  for (std::atomic<pid_t> &w : workers) {
    const pid_t pid = w.load();
    if (pid <= 0) continue;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  write_all(sig == SIGTERM ? term_line : int_line);
  ::_exit(128 + sig);
}

void make_signal_line(signal_text &line, int sig) {
  const int n = std::snprintf(line.text, sizeof line.text,
                              "zel2k4g: ended by signal %d (%s); datasets already complete stay, "
                              "unfinished ones were removed\n",
                              sig, ::strsignal(sig));
  // snprintf returns the untruncated length, so it is capped at the 255 usable bytes; a negative
  // return leaves an empty line.
  line.size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line.text - 1);
}

}  // namespace

void end_cleanly_on_signals() {
  make_signal_line(term_line, SIGTERM);
  make_signal_line(int_line, SIGINT);
  installed = true;
  for (const int sig : {SIGTERM, SIGINT}) {
    struct sigaction &old = sig == SIGTERM ? earlier_term : earlier_int;
    // A signal ignored at start stays ignored; old is still saved, so
    // stop_ending_cleanly_on_signals restores it.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    ::sigaction(sig, &sa, nullptr);
  }
}

void stop_ending_cleanly_on_signals() {
  if (!installed) return;
  installed = false;
  ::sigaction(SIGTERM, &earlier_term, nullptr);
  ::sigaction(SIGINT, &earlier_int, nullptr);
}

void track_worker(pid_t pid) {
  for (std::atomic<pid_t> &w : workers) {
    pid_t expected = 0;
    if (w.compare_exchange_strong(expected, pid)) return;
  }
}

void untrack_worker(pid_t pid) {
  for (std::atomic<pid_t> &w : workers) {
    pid_t expected = pid;
    if (w.compare_exchange_strong(expected, 0)) return;
  }
}

void become_worker() {
  for (std::atomic<pid_t> &w : workers) w.store(0);
  in_worker.store(true);
  publish::forget_temporaries();
}

}  // namespace zel2k4g
