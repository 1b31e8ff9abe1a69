#include "converter/time_buffers.hpp"

#include <sys/mman.h>

#include <new>
#include <string>

#include "converter/run_failure.hpp"

namespace zel2k4g {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Anything above this for one output time is a mistake in the settings or the descriptor.
constexpr std::uint64_t max_time_bytes = std::uint64_t{1} << 40;

}  // namespace

void huge_free::operator()(float *p) const { ::operator delete[](p, std::align_val_t(huge_page)); }

huge_array new_huge_array(std::size_t values) {
  const std::size_t bytes = values * sizeof(float);
  auto *p =
      static_cast<float *>(::operator new[](bytes, std::align_val_t(huge_page), std::nothrow));
  if (p != nullptr && bytes >= huge_page) ::madvise(p, bytes & ~(huge_page - 1), MADV_HUGEPAGE);
  return huge_array(p);
}

void time_buffers::make(const descriptor &d, std::size_t nvar) {
  if (subfield_) return;
  std::uint64_t values = 1;
  bool overflow = false;
  for (const std::uint64_t n :
       {std::uint64_t(d.snx), std::uint64_t(d.sny), std::uint64_t(d.snz), std::uint64_t(nvar)}) {
    overflow |= __builtin_mul_overflow(values, n, &values);
  }
  const std::uint64_t rows = d.snx < d.nx ? std::uint64_t(d.nx) * std::uint64_t(d.sny) : 0;
  const std::uint64_t bytes = (values + rows) * sizeof(float);
  if (overflow || values > max_time_bytes || bytes > max_time_bytes) {
    throw run_failure("zel2k4g: the fields of one output time (" + std::to_string(d.snx) + " x " +
                      std::to_string(d.sny) + " x " + std::to_string(d.snz) + " x " +
                      std::to_string(nvar) + " values) are too large to hold in memory");
  }
  subfield_ = new_huge_array(values);
  if (rows > 0) rows_ = new_huge_array(rows);
  if (!subfield_ || (rows > 0 && !rows_)) {
    subfield_.reset();
    throw run_failure("zel2k4g: no memory for the fields of one output time (" +
                      std::to_string(bytes) + " bytes)");
  }
}

}  // namespace zel2k4g
