#include "pool/pool.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace taskpool {
namespace {

// What a worker reports when it has run a task.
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

// A worker never runs what its parent registered to run at exit: a task may end its worker with
// exit(), and the parent's handlers (those of an MPI library among them) belong to the parent.
void end_worker(int status, void *) {
  flush_standard_output();
  ::_exit(status);
}

[[noreturn]] void worker_main(int channel, int output, const std::vector<int> &inherited,
                              const task_function &task, int error_status) {
  for (const int fd : inherited) ::close(fd);
  if (::dup2(output, STDOUT_FILENO) < 0) ::_exit(error_status);
  ::close(output);
  ::on_exit(end_worker, nullptr);
  for (;;) {
    std::int64_t index = 0;
    if (!receive_all(channel, &index, sizeof index)) end_worker(0, nullptr);
    int status = error_status;
    try {
      status = task(index);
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
  pool(std::size_t workers, const task_function &task, const options &opt) : opt_(opt) {
    for (std::size_t k = 0; k < workers; ++k) {
      if (!start(task)) break;
    }
    if (workers_.empty()) throw failure{failure::kind::cannot_start, errno};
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
        if (opt_.ended) opt_.ended(w.pid);
      }
      ::close(w.output);
    }
  }
  pool(const pool &) = delete;
  pool &operator=(const pool &) = delete;

  std::optional<int> run(std::int64_t count, const result_function &deliver) {
    std::int64_t next_task = 0;
    in_order waiting;
    std::optional<int> failed;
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
        throw failure{failure::kind::workers_ended, 0};
      }
      const int ready = ::poll(fds.data(), fds.size(), opt_.stop ? opt_.poll_ms : -1);
      if (ready < 0 && errno != EINTR) throw failure{failure::kind::cannot_wait, errno};
      for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
        if (fds[k].revents != 0) collect(*busy[k], waiting);
      }
      while (!failed) {
        std::optional<result> r = waiting.next();
        if (!r) break;
        if (r->status != 0) {
          failed = r->status;
          stopping = true;
        }
        deliver(std::move(*r));
      }
      if (opt_.stop && !stopping && opt_.stop()) stopping = true;
    }
    return failed;
  }

 private:
  bool start(const task_function &task) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int output = ::memfd_create("taskpool-output", MFD_CLOEXEC);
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
    // A signal that ends the process comes either before the fork or once the worker is known to
    // the started hook, so that its user can pass it on to every worker.
    sigset_t ending, saved_mask;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::sigprocmask(SIG_BLOCK, &ending, &saved_mask);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (opt_.in_worker) opt_.in_worker();
      ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
      // A worker ends with its parent, killed or not, and never outlives it with a time half
      // written.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(opt_.error_status);
      worker_main(pair[1], output, inherited, task, opt_.error_status);
    }
    const int saved = errno;
    if (pid > 0 && opt_.started) opt_.started(pid);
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
  void collect(worker &w, in_order &waiting) {
    report r{};
    if (receive_all(w.channel, &r, sizeof r) && w.task && r.index == *w.task) {
      waiting.add({r.index, r.status, 0, read_output(w, r.output_end)});
      w.task.reset();
      return;
    }
    // The worker ended: a task's exit, or a signal.
    ::close(w.channel);
    w.channel = -1;
    int wstatus = 0;
    while (::waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (opt_.ended) opt_.ended(w.pid);
    w.pid = -1;
    if (!w.task) return;
    struct stat st {};
    ::fstat(w.output, &st);
    result ended{*w.task, opt_.error_status, 0, read_output(w, std::uint64_t(st.st_size))};
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) ended.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) {
      ended.signal = WTERMSIG(wstatus);
      ended.status = 128 + ended.signal;
    }
    waiting.add(std::move(ended));
    w.task.reset();
  }

  const options &opt_;
  std::vector<worker> workers_;
};

}  // namespace

std::optional<result> in_order::next() {
  const auto it = waiting_.find(next_);
  if (it == waiting_.end()) return std::nullopt;
  result r = std::move(it->second);
  waiting_.erase(it);
  ++next_;
  return r;
}

std::optional<int> run(std::int64_t count, std::size_t workers, const task_function &task,
                       const result_function &deliver, const options &opt) {
  if (count <= 0) return std::nullopt;
  pool p(std::min<std::uint64_t>(workers, std::uint64_t(count)), task, opt);
  return p.run(count, deliver);
}

}  // namespace taskpool
