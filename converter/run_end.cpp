/*
 * Ends a run or one part of it on out: run_part calls the part and turns any exception it throws
 * into end_run's printed lines and an exit status.
 */
#include "converter/run_end.hpp"

#include <exception>
#include <new>

#include "converter/run_failure.hpp"

namespace zel2k4g {

int end_run(std::ostream &out, const std::string &message, const std::string &stop_code,
            int status) {
  if (!message.empty()) out << message << '\n';
  if (!stop_code.empty()) out << stop_code << '\n';
  out.flush();
  return status;
}

std::optional<int> run_part(std::ostream &out, const std::function<void()> &part) {
  try {
    part();
  } catch (const run_failure &f) {
    return end_run(out, f.what(), f.stop_code(), f.status());
  } catch (const std::bad_alloc &) {
    return end_run(out, "zel2k4g: out of memory", {}, exit_error);
  } catch (const std::exception &e) {
    return end_run(out, std::string("zel2k4g: ") + e.what(), {}, exit_error);
  }
  return std::nullopt;
}

}  // namespace zel2k4g
