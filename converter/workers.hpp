// Several output times converted at once, each by a worker process of the pool (pool/pool.hpp).
//
// A worker is forked once the run's settings and descriptor are read: it inherits them, converts
// the times handed to it one after another with buffers of its own, and writes each time's
// progress lines and messages into an output file of its own. The library's simple writing
// interface keeps one dataset open per process and the dump routine ends its process when the
// library refuses a dataset; in a process of its own each conversion keeps both exactly as a
// serial run has them. Here: how many workers a node takes, and the pool as the converter runs
// it (its signals, its exit statuses and its messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "converter/descriptor.hpp"
#include "pool/pool.hpp"

namespace zel2k4g {

// Processors this process may run on (its affinity mask, which a batch system's or a control
// group's CPU limit sets); at least 1.
std::size_t processors_available();
// MemAvailable of /proc/meminfo in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> memory_available();
// The MemAvailable line of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

// About what one worker holds while it converts a time: the level it reads and the rows it cuts
// it from, the dump routine's level, and with 1- or 2-byte codes (compressmode 1 or 2) the grid
// of one variable that the library gathers.
std::uint64_t worker_bytes(const descriptor &d, int compressmode);

struct worker_limits {
  std::size_t processors = 1;           // processors_available()
  std::optional<std::uint64_t> memory;  // memory_available(), or this process's share of it
  std::uint64_t bytes_per_worker = 0;   // worker_bytes()
};

// Number of workers for `times` output times. `requested` above 0 is the namelist's choice and is
// only bounded by the times; 0 takes as many as the processors allow, and as the memory allows
// after a margin is kept for everything else. Never below 1.
std::size_t worker_count(int requested, const worker_limits &limits, std::int64_t times);

// The line that tells that the worker converting output time itime was ended by a signal.
std::string worker_signal_message(int itime, int signal);

// Converts the times at indices 0 to count - 1 with up to `workers` worker processes, the pool
// running convert(index) in a worker (which writes the time's lines to standard output and
// returns 0 or the exit status of its failure), handing each time's result (its index among the
// count, from 0) to deliver in the order of the times up to the first that failed, and asking
// stop every poll_ms whether to hand out no more times. Returns the status of the first time
// that failed, or nullopt when every time handed out was converted. A worker's dataset is
// complete when its result arrives; times under way when an earlier one fails are finished
// first. Throws run_failure when no worker can be started or every worker ended while times
// were left.
std::optional<int> convert_in_workers(std::int64_t count, std::size_t workers,
                                      const taskpool::task_function &convert,
                                      const taskpool::result_function &deliver,
                                      const taskpool::stop_function &stop = {}, int poll_ms = 5);

}  // namespace zel2k4g
