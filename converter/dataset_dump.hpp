// The converter's dump function: hands each output time to the dump routine's dataset writer,
// with the run's compression, place, units, level counts and date stamps, one dataset per time
// or, with onefile, every time into one dataset.
#pragma once

#include <memory>

#include "converter/preflight.hpp"
#include "converter/settings.hpp"
#include "converter/time_loop.hpp"

namespace zel2k4g {

class dataset_dump {
 public:
  dataset_dump(const run_settings &s, const run_plan &plan);
  ~dataset_dump();
  dataset_dump(const dataset_dump &) = delete;
  dataset_dump &operator=(const dataset_dump &) = delete;

  // Writes one output time, stamped as the plan stamps the time at r.index; a dataset the library
  // refuses or cannot write throws run_failure with exit status 1 after the library's message.
  void operator()(const dump_request &r);

 private:
  struct writer;
  const run_settings &s_;
  const run_plan &plan_;
  std::unique_ptr<writer> writer_;
};

}  // namespace zel2k4g
