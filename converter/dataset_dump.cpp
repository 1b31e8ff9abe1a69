#include "converter/dataset_dump.hpp"

#include <utility>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "dump/dataset.hpp"

namespace zel2k4g {

struct dataset_dump::writer {
  explicit writer(k4gdump::dataset_description d) : w(std::move(d)) {}
  k4gdump::dataset_writer w;
};

dataset_dump::dataset_dump(const run_settings &s, const run_plan &plan) : s_(s), plan_(plan) {}

dataset_dump::~dataset_dump() = default;

void dataset_dump::operator()(const dump_request &r) {
  // The plan's times from the first of this time's dataset.
  const std::size_t time = r.index + 1 - std::size_t(r.step);
  if (r.step == 1) {
    k4gdump::dataset_description d;
    d.name = std::string(trim_right(r.outfile));
    d.snx = r.snx;
    d.sny = r.sny;
    d.snz = r.snz;
    d.sxcoord = r.sxcoord;
    d.sycoord = r.sycoord;
    d.szcoord = r.szcoord;
    d.nvar = r.nvar;
    d.varnames = r.varnames.data();
    d.varname_len = varname_length;
    d.levels = plan_.levels;
    d.units = plan_.units;
    for (std::size_t t = time; t < time + std::size_t(r.steps) && t < plan_.times.size(); ++t) {
      d.timestamps.push_back(plan_.times[t].timestamp);
      d.datestamps.push_back(plan_.times[t].datestamp);
    }
    d.compressmode = s_.compressmode;
    d.north = s_.north;
    d.west = s_.west;
    writer_.reset();
    writer_ = std::make_unique<writer>(std::move(d));
    if (!writer_->w.open()) throw run_failure({}, exit_library);
  }
  if (!writer_ || !writer_->w.write_time(r.step, r.subfield)) {
    throw run_failure({}, exit_library);
  }
  if (r.step == r.steps) {
    const bool closed = writer_->w.close();
    writer_.reset();
    if (!closed) throw run_failure({}, exit_library);
  }
}

}  // namespace zel2k4g
