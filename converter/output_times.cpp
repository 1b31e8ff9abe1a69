/*
 * Turns output time indices into model times, file labels, dataset and data file names, and record
 * numbers within a data file's time blocks, and checks a run before anything is written. Record
 * arithmetic stays in 32 bits with every step overflow-checked, giving nullopt instead of
 * wrapping. check_output_times walks zelti to zeltf through model_time and output_file_name.
 */
#include "converter/output_times.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {

std::optional<int> model_time(int itime, int nfirst, float zeldt, float zelt0) {
  const std::int64_t diff = std::int64_t{itime} - nfirst;
  // Subtracting in 64 bits keeps itime - nfirst from overflowing; itime = INT_MAX with nfirst = -1
  // gives 2^31 and is refused.
  if (diff < INT_MIN || diff > INT_MAX) return std::nullopt;
  // Single precision throughout, as the model counts its time; the build keeps the product and
  // the sum as two roundings (no fused multiply-add).
  const float product = static_cast<float>(static_cast<int>(diff)) * zeldt;
  const float sum = product + zelt0;
  // Exclusive bounds make the truncation toward zero fit an int; a NaN fails both comparisons and
  // is refused as well.
  if (!(sum > -2147483649.0 && sum < 2147483648.0)) return std::nullopt;
  return static_cast<int>(sum);
}

std::string time_label(int value) {
  char buf[24];
  if (value >= 0) {
    std::snprintf(buf, sizeof buf, "%06d", value);
  } else {
    // Widening before negating lets INT_MIN be negated; -5 gives "-000005".
    std::snprintf(buf, sizeof buf, "-%06lld", -static_cast<long long>(value));
  }
  return buf;
}

std::string output_file_name(int tsec) {
  return fixed_text(time_label(tsec) + ".k4g", outfile_length);
}

std::string data_file_name(const run_settings &s, int itime) {
  if (s.dsettype == 2) {
    std::string suffix = "_";
    suffix += time_label(itime);
    suffix += "_s.dat";
    return dataset_file_name(s, suffix);
  }
  return dataset_file_name(s, "_s.dat");
}

std::optional<int> first_record(int zelt, int n2d, int n3d, int nz, int varid) {
  int block = 0, offset = 0, level = 0, irec = 0;
  // Each block holds n2d records, then nz per 3-D variable; n2d=2, n3d=3, nz=10, zelt=2, varid=4
  // gives block 32, offset 32, level 10, record 32+2+10+1 = 45.
  if (__builtin_mul_overflow(n3d, nz, &block) || __builtin_add_overflow(block, n2d, &block) ||
      __builtin_sub_overflow(zelt, 1, &offset) || __builtin_mul_overflow(offset, block, &offset) ||
      __builtin_sub_overflow(varid, n2d, &level) || __builtin_sub_overflow(level, 1, &level) ||
      __builtin_mul_overflow(level, nz, &level) || __builtin_add_overflow(offset, n2d, &irec) ||
      __builtin_add_overflow(irec, level, &irec) || __builtin_add_overflow(irec, 1, &irec)) {
    return std::nullopt;
  }
  return irec;
}

std::optional<int> first_record(const descriptor &d, int zelt, int varid) {
  if (!is_two_d(d, varid)) return first_record(zelt, d.n2d, d.n3d, d.nz, varid);
  int block = 0, irec = 0;
  // The earlier blocks' records plus the variable's place among the 2-D variables.
  if (__builtin_mul_overflow(d.n3d, d.nz, &block) || __builtin_add_overflow(block, d.n2d, &block) ||
      __builtin_sub_overflow(zelt, 1, &irec) || __builtin_mul_overflow(irec, block, &irec) ||
      __builtin_add_overflow(irec, two_d_position(d, varid), &irec)) {
    return std::nullopt;
  }
  return irec;
}

int records_of(const descriptor &d, int varid) { return is_two_d(d, varid) ? 1 : d.nz; }

void check_output_times(const run_settings &s) {
  // Model times never decrease (or never increase) with the time index, so two times can share a
  // file name only when they are neighbours.
  std::optional<int> previous;
  // A 64-bit counter lets the loop end even when zeltf is INT_MAX.
  for (std::int64_t t = s.zelti; t <= s.zeltf; ++t) {
    const int itime = static_cast<int>(t);
    const std::optional<int> tsec = model_time(itime, s.nfirst, s.zeldt, s.zelt0);
    if (!tsec) {
      throw run_failure("zel2k4g: the model time of output time " + std::to_string(itime) +
                        " does not fit a 32-bit integer; nothing was converted");
    }
    if (previous && *previous == *tsec) {
      throw run_failure(
          "zel2k4g: output times " + std::to_string(itime - 1) + " and " + std::to_string(itime) +
          " both fall on second " + std::to_string(*tsec) + " and would write the same file '" +
          std::string(trim_right(output_file_name(*tsec))) + "'; nothing was converted");
    }
    previous = tsec;
  }
}

}  // namespace zel2k4g
