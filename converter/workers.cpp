/*
 * Decides how many worker processes a node takes and runs the pool with them. processors_available
 * reads the affinity mask, memory_available parses /proc/meminfo, and worker_bytes estimates one
 * worker's memory. worker_count turns these into a count that is bounded by the number of times.
 * convert_in_workers runs taskpool with the converter's signal tracking and error status, and
 * turns the pool's failures into run_failure messages.
 */
#include "converter/workers.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "converter/run_failure.hpp"
#include "converter/signals.hpp"
#include "converter/time_buffers.hpp"

namespace zel2k4g {
namespace {

// Kept free of the workers for everything else on the node: an eighth of what is available, and
// at least 256 MiB.
std::uint64_t memory_margin(std::uint64_t available) {
  // Example: 16 GiB available keeps 2 GiB; 1 GiB available keeps 256 MiB, since an eighth of it
  // would be only 128 MiB.
  return std::max<std::uint64_t>(available / 8, std::uint64_t{256} << 20);
}

}  // namespace

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the mask cannot be read, one processor is assumed.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t line = 0;
  while (line < meminfo.size()) {
    // On a last line without a newline, find gives npos, min clamps it to the size, and line moves
    // past the end, which ends the loop.
    const std::size_t end = std::min(meminfo.find('\n', line), meminfo.size());
    std::string_view text = meminfo.substr(line, end - line);
    line = end + 1;
    if (!text.starts_with(key)) continue;
    text.remove_prefix(key.size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), kib);
    // The number must be followed by exactly " kB". The bound check keeps the multiplication by
    // 1024 from overflowing.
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
  // Compressmode 4 gathers no grid; other modes add one variable's snz levels.
  const std::uint64_t gathered = compressmode == 4 ? 0 : level * snz;
  // If the read buffers came back saturated at UINT64_MAX, the estimate stays saturated instead of
  // wrapping around.
  return read > UINT64_MAX / 2 ? UINT64_MAX : read + level + gathered;
}

std::size_t worker_count(int requested, const worker_limits &limits, std::int64_t times) {
  // Even zero times still allow one worker.
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(times, 1));
  if (requested > 0) return std::min(static_cast<std::size_t>(requested), most);
  std::size_t n = std::min(std::max<std::size_t>(limits.processors, 1), most);
  if (limits.memory && limits.bytes_per_worker > 0) {
    const std::uint64_t margin = memory_margin(*limits.memory);
    const std::uint64_t usable = *limits.memory > margin ? *limits.memory - margin : 0;
    // Example: 16 GiB available leaves 14 GiB usable; at 3 GiB per worker the count is at most 4.
    // When less is usable than one worker needs, this gives 0, which the return below raises to 1.
    n = std::min<std::uint64_t>(n, usable / limits.bytes_per_worker);
  }
  return std::max<std::size_t>(n, 1);
}

std::string worker_signal_message(int itime, int signal) {
  return "zel2k4g: the worker process converting output time " + std::to_string(itime) +
         " was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

std::optional<int> convert_in_workers(std::int64_t count, std::size_t workers,
                                      const taskpool::task_function &convert,
                                      const taskpool::result_function &deliver,
                                      const taskpool::stop_function &stop, int poll_ms) {
  taskpool::options opt;
  opt.stop = stop;
  opt.poll_ms = poll_ms;
  opt.error_status = exit_error;
  // A signal that ends the run is passed on to every worker, which removes its own temporary
  // files.
  opt.started = track_worker;
  opt.ended = untrack_worker;
  opt.in_worker = become_worker;
  try {
    return taskpool::run(count, workers, convert, deliver, opt);
  } catch (const taskpool::failure &f) {
    switch (f.what) {
      case taskpool::failure::kind::cannot_start:
        throw run_failure(std::string("zel2k4g: cannot start a worker process: ") +
                          std::strerror(f.errno_value));
      case taskpool::failure::kind::workers_ended:
        throw run_failure("zel2k4g: every worker process ended before the output times were " +
                          std::string("converted"));
      case taskpool::failure::kind::cannot_wait:
        // A wait failure leaves the switch and reaches the throw below with the pool's errno.
        break;
    }
    throw run_failure(std::string("zel2k4g: waiting for the workers: ") +
                      std::strerror(f.errno_value));
  }
}

}  // namespace zel2k4g
