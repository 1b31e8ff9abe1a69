/*
 * Keeps at most one dataset writer across calls. Step 1 opens a new writer, every step writes into
 * it, and the step equal to the dataset's timestamp count closes it. Every failure drops the
 * writer before throwing, so its destructor runs.
 */
#include "converter/dataset_dump.hpp"

#include "converter/run_failure.hpp"

namespace zel2k4g {

dataset_dump::dataset_dump(const run_plan &plan) : plan_(plan) {}

dataset_dump::~dataset_dump() = default;

void dataset_dump::operator()(const output_time &t, const k4gdump::level_source &levels) {
  const k4gdump::dataset_description &dataset = plan_.datasets[t.dataset];
  if (t.step == 1) {
    writer_.reset();
    writer_ = std::make_unique<k4gdump::dataset_writer>(dataset);
    if (!writer_->open()) throw run_failure({}, exit_library);
  }
  bool written = false;
  try {
    // When no writer is open, because step 1 never came, written stays false and the call fails.
    written = writer_ && writer_->write_time(t.step, levels);
  } catch (...) {
    // A failure of the reading: the dataset is given up at once (its temporary file removed).
    writer_.reset();
    throw;
  }
  if (!written) {
    writer_.reset();
    throw run_failure({}, exit_library);
  }
  if (std::size_t(t.step) == dataset.timestamps.size()) {
    const bool closed = writer_->close();
    writer_.reset();
    if (!closed) throw run_failure({}, exit_library);
  }
}

}  // namespace zel2k4g
