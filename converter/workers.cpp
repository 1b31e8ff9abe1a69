#include "converter/workers.hpp"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "converter/run_failure.hpp"
#include "converter/signals.hpp"
#include "converter/time_buffers.hpp"

namespace zel2k4g {
namespace {

// Kept free of the workers for everything else on the node: an eighth of what is available, and
// at least 256 MiB.
std::uint64_t memory_margin(std::uint64_t available) {
  return std::max<std::uint64_t>(available / 8, std::uint64_t{256} << 20);
}

// What a worker reports when it has converted a time.
struct report {
  std::int64_t index;
  std::int32_t status;
  std::int32_t unused;
  std::uint64_t output_end;  // size of its output file once the time's lines are in it
};

bool send_all(int fd, const void *data, std::size_t bytes) {
  const auto *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t n = ::send(fd, p, bytes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly bytes; false at the end of the stream (or on an error) before them.
bool receive_all(int fd, void *data, std::size_t bytes) {
  auto *p = static_cast<char *>(data);
  while (bytes > 0) {
    const ssize_t n = ::recv(fd, p, bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

void flush_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
}

// A worker never runs what its parent registered to run at exit: the dump routine ends the worker
// with exit() when the library refuses a dataset, and the parent's handlers (those of an MPI
// library among them) belong to the parent.
void end_worker(int status, void *) {
  flush_standard_output();
  ::_exit(status);
}

[[noreturn]] void worker_main(int channel, int output, const std::vector<int> &inherited,
                              const convert_function &convert) {
  for (const int fd : inherited) ::close(fd);
  if (::dup2(output, STDOUT_FILENO) < 0) ::_exit(exit_error);
  ::close(output);
  ::on_exit(end_worker, nullptr);
  for (;;) {
    std::int64_t index = 0;
    if (!receive_all(channel, &index, sizeof index)) end_worker(0, nullptr);
    int status = exit_error;
    try {
      status = convert(index);
    } catch (...) {
      // Nothing may leave the worker's loop: the parent's code lies beyond it.
    }
    flush_standard_output();
    struct stat st {};
    ::fstat(STDOUT_FILENO, &st);
    const report r{index, status, 0, static_cast<std::uint64_t>(st.st_size)};
    if (!send_all(channel, &r, sizeof r) || status != 0) end_worker(status, nullptr);
  }
}

struct worker {
  pid_t pid = -1;
  int channel = -1;  // the parent's end of a socket pair with the worker
  int output = -1;   // the worker's standard output, an anonymous file
  std::uint64_t taken = 0;
  std::optional<std::int64_t> task;  // the index under way
};

std::string read_output(worker &w, std::uint64_t end) {
  std::string text;
  if (end > w.taken) {
    text.resize(end - w.taken);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(w.output, text.data() + got, text.size() - got,
                                static_cast<off_t>(w.taken + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    w.taken += got;
  }
  return text;
}

class pool {
 public:
  pool(std::size_t workers, const convert_function &convert) {
    for (std::size_t k = 0; k < workers; ++k) {
      if (!start(convert)) break;
    }
    if (workers_.empty()) {
      throw run_failure(std::string("zel2k4g: cannot start a worker process: ") +
                        std::strerror(errno));
    }
  }

  ~pool() {
    for (worker &w : workers_) {
      if (w.channel >= 0) ::close(w.channel);
    }
    for (worker &w : workers_) {
      if (w.pid > 0) {
        int wstatus = 0;
        while (::waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        untrack_worker(w.pid);
      }
      ::close(w.output);
    }
  }
  pool(const pool &) = delete;
  pool &operator=(const pool &) = delete;

  std::optional<int> run(std::int64_t count, const result_function &deliver,
                         const stop_function &stop, int poll_ms) {
    std::int64_t next_task = 0, next_result = 0;
    std::map<std::int64_t, time_result> waiting;
    std::optional<int> failure;
    bool stopping = false;
    for (;;) {
      if (!stopping) {
        for (worker &w : workers_) {
          if (next_task == count) break;
          if (w.channel < 0 || w.task) continue;
          if (send_all(w.channel, &next_task, sizeof next_task)) w.task = next_task++;
        }
      }
      std::vector<pollfd> fds;
      std::vector<worker *> busy;
      for (worker &w : workers_) {
        if (w.channel >= 0 && w.task) {
          fds.push_back({w.channel, POLLIN, 0});
          busy.push_back(&w);
        }
      }
      if (busy.empty()) {
        if (stopping || next_task == count) break;
        throw run_failure("zel2k4g: every worker process ended before the output times were " +
                          std::string("converted"));
      }
      const int ready = ::poll(fds.data(), fds.size(), stop ? poll_ms : -1);
      if (ready < 0 && errno != EINTR) {
        throw run_failure(std::string("zel2k4g: waiting for the workers: ") + std::strerror(errno));
      }
      for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
        if (fds[k].revents != 0) collect(*busy[k], waiting);
      }
      while (!failure && waiting.contains(next_result)) {
        time_result r = std::move(waiting.at(next_result));
        waiting.erase(next_result++);
        if (r.status != 0) {
          failure = r.status;
          stopping = true;
        }
        deliver(std::move(r));
      }
      if (stop && !stopping && stop()) stopping = true;
    }
    return failure;
  }

 private:
  bool start(const convert_function &convert) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int output = ::memfd_create("zel2k4g-worker-output", MFD_CLOEXEC);
    if (output < 0) {
      ::close(pair[0]);
      ::close(pair[1]);
      return false;
    }
    std::vector<int> inherited = {pair[0]};
    for (const worker &w : workers_) {
      inherited.push_back(w.channel);
      inherited.push_back(w.output);
    }
    // What the parent has buffered would otherwise be written again by the worker.
    flush_standard_output();
    const pid_t parent = ::getpid();
    // A signal that ends the run comes either before the fork or once the worker is known, so
    // that it is passed on to every worker.
    sigset_t ending, saved_mask;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::sigprocmask(SIG_BLOCK, &ending, &saved_mask);
    const pid_t pid = ::fork();
    if (pid == 0) {
      become_worker();
      ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
      // A worker ends with its parent, killed or not, and never outlives it with a time half
      // written.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(exit_error);
      worker_main(pair[1], output, inherited, convert);
    }
    const int saved = errno;
    if (pid > 0) track_worker(pid);
    ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    ::close(pair[1]);
    if (pid < 0) {
      ::close(pair[0]);
      ::close(output);
      errno = saved;
      return false;
    }
    workers_.push_back({pid, pair[0], output, 0, std::nullopt});
    return true;
  }

  // A report, or the end of a worker, on its channel.
  void collect(worker &w, std::map<std::int64_t, time_result> &waiting) {
    report r{};
    if (receive_all(w.channel, &r, sizeof r) && w.task && r.index == *w.task) {
      waiting[r.index] = {r.index, r.status, 0, read_output(w, r.output_end)};
      w.task.reset();
      return;
    }
    // The worker ended: the dump routine's exit on a refused dataset, or a signal.
    ::close(w.channel);
    w.channel = -1;
    int wstatus = 0;
    while (::waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    untrack_worker(w.pid);
    w.pid = -1;
    if (!w.task) return;
    struct stat st {};
    ::fstat(w.output, &st);
    time_result result{*w.task, exit_error, 0, read_output(w, std::uint64_t(st.st_size))};
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) {
      result.signal = WTERMSIG(wstatus);
      result.status = 128 + result.signal;
    }
    waiting[*w.task] = std::move(result);
    w.task.reset();
  }

  std::vector<worker> workers_;
};

}  // namespace

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t line = 0;
  while (line < meminfo.size()) {
    const std::size_t end = std::min(meminfo.find('\n', line), meminfo.size());
    std::string_view text = meminfo.substr(line, end - line);
    line = end + 1;
    if (!text.starts_with(key)) continue;
    text.remove_prefix(key.size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), kib);
    if (ec != std::errc() || std::string_view(rest, text.data() + text.size()) != " kB" ||
        kib > UINT64_MAX / 1024) {
      return std::nullopt;
    }
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> memory_available() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_mem_available(text.str());
}

std::uint64_t worker_bytes(const descriptor &d, int compressmode) {
  const auto snx = std::uint64_t(std::max(d.snx, 0)), sny = std::uint64_t(std::max(d.sny, 0));
  const auto snz = std::uint64_t(std::max(d.snz, 0));
  const std::uint64_t read = level_buffer_bytes(d);
  const std::uint64_t level = snx * sny * sizeof(float);
  const std::uint64_t gathered = compressmode == 4 ? 0 : level * snz;
  return read > UINT64_MAX / 2 ? UINT64_MAX : read + level + gathered;
}

std::size_t worker_count(int requested, const worker_limits &limits, std::int64_t times) {
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(times, 1));
  if (requested > 0) return std::min(static_cast<std::size_t>(requested), most);
  std::size_t n = std::min(std::max<std::size_t>(limits.processors, 1), most);
  if (limits.memory && limits.bytes_per_worker > 0) {
    const std::uint64_t margin = memory_margin(*limits.memory);
    const std::uint64_t usable = *limits.memory > margin ? *limits.memory - margin : 0;
    n = std::min<std::uint64_t>(n, usable / limits.bytes_per_worker);
  }
  return std::max<std::size_t>(n, 1);
}

std::string worker_signal_message(int itime, int signal) {
  return "zel2k4g: the worker process converting output time " + std::to_string(itime) +
         " was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

std::optional<int> convert_in_workers(std::int64_t count, std::size_t workers,
                                      const convert_function &convert,
                                      const result_function &deliver, const stop_function &stop,
                                      int poll_ms) {
  if (count <= 0) return std::nullopt;
  pool p(std::min<std::uint64_t>(workers, std::uint64_t(count)), convert);
  return p.run(count, deliver, stop, poll_ms);
}

}  // namespace zel2k4g
