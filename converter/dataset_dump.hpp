// The converter's dump function: writes each output time of the plan into its dataset through
// the dump routine's dataset writer, one dataset per time or, with onefile, every time into one.
#pragma once

#include <memory>

#include "converter/plan.hpp"
#include "converter/time_loop.hpp"

namespace zel2k4g {

class dataset_dump {
 public:
  explicit dataset_dump(const run_plan &plan);
  ~dataset_dump();
  dataset_dump(const dataset_dump &) = delete;
  dataset_dump &operator=(const dataset_dump &) = delete;

  // Writes output time t of the plan into its dataset; a dataset the library refuses or cannot
  // write throws run_failure with exit status 1 after the library's message.
  void operator()(const output_time &t, const k4gdump::level_source &levels);

 private:
  const run_plan &plan_;
  std::unique_ptr<k4gdump::dataset_writer> writer_;
};

}  // namespace zel2k4g
