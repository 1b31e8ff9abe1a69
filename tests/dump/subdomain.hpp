// A sub-domain as the converter hands it to the grid dump routine, and what the routine should
// make of it in the dataset file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/support/scratch.hpp"

namespace dump_test {

struct subdomain {
  int snx = 0, sny = 0, snz = 0, nvar = 0;
  std::vector<float> sxcoord, sycoord, szcoord;  // exactly snx, sny, snz entries
  float time = 0.0f;
  std::vector<std::string> varname;  // up to 10 characters each, padded with blanks on the call
  std::vector<float> subfield;       // x fastest, then y (southern edge first), level, variable

  // Value at (i, j, l, v), all counted from 1.
  float at(int i, int j, int l, int v) const;
};

// 1 km spacing in x and y, levels 0.1 km apart from 0.1 km, names v1, v2, ..., and every value
// different from all others.
subdomain make_subdomain(int snx, int sny, int snz, int nvar);

// Calls k4gdump_ as the converter does: the file name in a text padded with blanks, the names
// packed 10 characters each.
void dump(const subdomain &s, const std::string &file);
// The same through the entry point that answers 1 or 0 instead of ending the process.
int dump_status(const subdomain &s, const std::string &file);

using k4g_test::entries;
using k4g_test::file_bytes;

struct dataset_closer {
  void operator()(k4gstruct *v) const;
};
using dataset = std::unique_ptr<k4gstruct, dataset_closer>;

// The dataset file opened for reading (null when it cannot be opened).
dataset open_dataset(const std::string &file);
// Grid of variable var (from 0) of the only time step, as read back from the file.
std::vector<float> read_grid(k4gstruct *v, int var);
// The grid of variable v (from 1) in the library's order: row fastest from the northern edge,
// then column from the west, then level.
std::vector<float> expected_grid(const subdomain &s, int v);

}  // namespace dump_test
