// A pool of worker processes that runs numbered tasks, 0 to count - 1, and hands back what each
// task wrote to standard output, in the order of the tasks.
//
// A worker is a child process forked when the pool starts: it inherits everything its parent
// has set up, runs the tasks handed to it one after another, and writes each task's output into
// an output file of its own. The parent hands the tasks out in order, delivers each task's result
// only after every earlier one's, and hands out no more tasks once one has failed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace taskpool {

// One task as its worker ran it.
struct result {
  std::int64_t index = 0;  // the task's number, from 0
  int status = 0;          // 0: done; otherwise the status its failure ends the run with
  int signal = 0;          // the signal that ended the worker while it ran this task, or 0
  std::string output;      // what the task wrote to standard output
};

// Results that arrive in any order, handed on in the order of their indices from `first`.
class in_order {
 public:
  explicit in_order(std::int64_t first = 0) : next_(first) {}
  void add(result &&r) { waiting_[r.index] = std::move(r); }
  // The result of the next index, once it has arrived.
  std::optional<result> next();

 private:
  std::int64_t next_;
  std::map<std::int64_t, result> waiting_;
};

// Runs in a worker: runs task `index`, writing to standard output, and returns 0, or the status
// its failure ends the run with.
using task_function = std::function<int(std::int64_t index)>;
// Receives the results in the order of the tasks: 0, 1, ... up to the first that failed.
using result_function = std::function<void(result &&)>;
// Asked while the workers run (every poll_ms); true stops the handing out of tasks. The tasks
// under way are finished and their results still delivered in order.
using stop_function = std::function<bool()>;

struct options {
  stop_function stop;
  int poll_ms = 5;
  int error_status = 1;  // the status of a task that throws, or of a worker that ends without one
  // What the pool's user keeps track of: each worker as it starts and ends (called with the
  // signals SIGTERM and SIGINT held), and what a worker sets up as it starts.
  std::function<void(pid_t)> started, ended;
  std::function<void()> in_worker;
};

// Why a pool could not run its tasks; errno_value is the system's error, or 0.
struct failure {
  enum class kind { cannot_start, workers_ended, cannot_wait } what;
  int errno_value;
};

// Runs tasks 0 to count - 1 with up to `workers` worker processes. Returns the status of the
// first task that failed, or nullopt when every task handed out was done; a task under way when
// an earlier one fails is finished first. Throws failure when no worker can be started, every
// worker ended while tasks were left, or waiting for them fails.
std::optional<int> run(std::int64_t count, std::size_t workers, const task_function &task,
                       const result_function &deliver, const options &opt = {});

}  // namespace taskpool
