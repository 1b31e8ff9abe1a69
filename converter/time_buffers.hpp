// The buffers of the time loop, made once and reused for every output time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/descriptor.hpp"

namespace zel2k4g {

// Memory aligned to huge pages that asks for them: filling hundreds of megabytes page by page
// costs more in page faults than the reads themselves.
struct huge_free {
  void operator()(float *p) const;
};
using huge_array = std::unique_ptr<float[], huge_free>;
// values floats, or null when there is no memory.
huge_array new_huge_array(std::size_t values);

// The sub-domain of every requested variable (snx*sny*snz*nvar) and, when the sub-domain is
// narrower than the grid, the rows of one level that cover it (nx*sny).
class time_buffers {
 public:
  // Makes the buffers at the first call; refuses sizes too large to hold.
  void make(const descriptor &d, std::size_t nvar);
  float *subfield() const { return subfield_.get(); }
  float *rows() const { return rows_.get(); }

 private:
  huge_array subfield_;
  huge_array rows_;
};

}  // namespace zel2k4g
