/*
 * Builds test sub-domains, hands them to the grid dump entry points in the caller's calling form
 * (blank-padded strings whose lengths go as the last two arguments), and reads the written dataset
 * back through the library. make_subdomain fills a subdomain, dump or dump_status writes it,
 * open_dataset and read_grid read the file back, and expected_grid reorders subfield into the
 * order read_grid returns. A test compares those last two.
 */
#include "tests/dump/subdomain.hpp"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>

#include "k4g/k4gdump.h"

namespace dump_test {

namespace {

// Turns indices counted from 1 into an offset with x fastest. With snx 3, sny 2 and snz 2, (2, 1,
// 2, 1) gives 1 + 3 * (0 + 2 * 1) = 7.
std::size_t index_of(const subdomain &s, int i, int j, int l, int v) {
  const auto nx = static_cast<std::size_t>(s.snx);
  const auto ny = static_cast<std::size_t>(s.sny);
  const auto nz = static_cast<std::size_t>(s.snz);
  return static_cast<std::size_t>(i - 1) +
         nx * (static_cast<std::size_t>(j - 1) +
               ny * (static_cast<std::size_t>(l - 1) + nz * static_cast<std::size_t>(v - 1)));
}

std::string padded(const std::string &text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

float subdomain::at(int i, int j, int l, int v) const {
  return subfield[index_of(*this, i, j, l, v)];
}

subdomain make_subdomain(int snx, int sny, int snz, int nvar) {
  subdomain s;
  s.snx = snx;
  s.sny = sny;
  s.snz = snz;
  s.nvar = nvar;
  for (int i = 0; i < snx; ++i) s.sxcoord.push_back(0.5f + static_cast<float>(i));
  for (int j = 0; j < sny; ++j) s.sycoord.push_back(static_cast<float>(j));
  for (int l = 0; l < snz; ++l) s.szcoord.push_back(0.1f * static_cast<float>(l + 1));
  for (int v = 1; v <= nvar; ++v) s.varname.push_back("v" + std::to_string(v));
  const std::size_t n = static_cast<std::size_t>(snx) * static_cast<std::size_t>(sny) *
                        static_cast<std::size_t>(snz) * static_cast<std::size_t>(nvar);
  s.subfield.resize(n);
  // Values step by 0.25 from -100, so each is different and a value written to the wrong place
  // shows.
  for (std::size_t k = 0; k < n; ++k) s.subfield[k] = static_cast<float>(k) * 0.25f - 100.0f;
  return s;
}

namespace {

template <class Entry>
auto call(Entry entry, const subdomain &s, const std::string &file) {
  // The file name gets 20 trailing blanks and its padded length is passed, so the routine has to
  // trim the blanks. The names are packed 10 characters each, with no separator.
  const std::string name = padded(file, file.size() + 20);
  std::string names;
  for (const std::string &n : s.varname) names += padded(n, 10);
  return entry(name.c_str(), &s.snx, &s.sny, &s.snz, &s.nvar, s.sxcoord.data(), s.sycoord.data(),
               s.szcoord.data(), &s.time, names.data(), s.subfield.data(), name.size(), 10);
}

}  // namespace

void dump(const subdomain &s, const std::string &file) { call(k4gdump_, s, file); }

int dump_status(const subdomain &s, const std::string &file) { return call(k4gdumpstat_, s, file); }

void dataset_closer::operator()(k4gstruct *v) const {
  k4gCloseFile(v);
  k4gFreeStruct(v);
}

dataset open_dataset(const std::string &file) {
  return dataset(k4gOpenFile(file.c_str(), nullptr));
}

std::vector<float> read_grid(k4gstruct *v, int var) {
  std::vector<float> data(static_cast<std::size_t>(v->Nr) * static_cast<std::size_t>(v->Nc) *
                              static_cast<std::size_t>(v->Nl[var]),
                          -1.0f);
  if (k4gReadGrid(v, 0, var, data.data()) == 0) data.clear();
  return data;
}

std::vector<float> expected_grid(const subdomain &s, int v) {
  std::vector<float> grid;
  for (int l = 1; l <= s.snz; ++l) {
    for (int c = 1; c <= s.snx; ++c) {
      // Rows count from the northern edge: with sny 2, r = 1 takes j = 2 and r = 2 takes j = 1.
      for (int r = 1; r <= s.sny; ++r) grid.push_back(s.at(c, s.sny - r + 1, l, v));
    }
  }
  return grid;
}

}  // namespace dump_test
