// Builds nimpak files (all four variants) byte by byte from a description, for tests of the
// legacy reader, the k4ginfo tool and the fuzz seeds. Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace k4g_test {

struct legacy_grid {
  int archive_file = 0;  // ID4 only
  int archive_grid = 0;
  std::vector<float> a{1.0f};  // one pair for ID1/ID2, one per level for ID3/ID4
  std::vector<float> b{0.0f};
  std::vector<signed char> data;  // Nr x Nc x L bytes; missing bytes are written as 0
};

struct legacy_file {
  unsigned id = K4G_NIMPAK_ID1;
  int slots = 1;  // ID3/ID4: entries of each per-time table (ID1/ID2 have 300 or 400)
  int numvars = 1;
  int numtimes = 1;
  int nr = 2;
  int nc = 2;
  int nl = 1;
  float north = 0, west = 0, latinc = 0, loninc = 0;
  float top = 0, hgtinc = 0;          // ID1/ID2
  std::vector<float> heights;         // ID3/ID4: nl heights (missing ones written as 0)
  std::vector<std::string> names;     // raw bytes, cut or NUL-padded to 4 (ID1/2) or 8 (ID3/4)
  std::vector<float> minval, maxval;  // ID3/ID4
  std::vector<int> days, seconds;     // per slot; missing ones written as 0
  // ID3/ID4 write north + t and west + t as the latitude and longitude of slot t.
  std::vector<legacy_grid> grids;  // time-major; grids not given get the default grid
  bool with_grids = true;          // false: the file ends after the header
};

// Big-endian bytes of a legacy file.
class legacy_bytes {
 public:
  std::vector<unsigned char> bytes;

  void int4(std::int32_t i) {
    std::uint32_t u;
    std::memcpy(&u, &i, 4);
    word(u);
  }
  void float4(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    word(u);
  }
  void word(std::uint32_t u) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(u >> shift));
  }
  void text(const std::string &s, size_t width) {
    for (size_t i = 0; i < width; ++i)
      bytes.push_back(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
  }
};

template <typename T>
T item(const std::vector<T> &v, size_t i) {
  return i < v.size() ? v[i] : T{};
}

// Counts as the file states them; a negative one writes nothing.
inline size_t legacy_count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

inline bool legacy_old_kind(unsigned id) { return id == K4G_NIMPAK_ID1 || id == K4G_NIMPAK_ID2; }

inline void legacy_header(const legacy_file &d, legacy_bytes &out) {
  out.word(d.id);
  if (legacy_old_kind(d.id)) {
    const size_t slots = d.id == K4G_NIMPAK_ID1 ? 300 : 400;
    const size_t names = d.id == K4G_NIMPAK_ID1 ? 20 : 30;
    for (int i : {d.numtimes, d.numvars, d.nr, d.nc, d.nl}) out.int4(i);
    for (float x : {d.north, d.west, d.top, d.latinc, d.loninc, d.hgtinc}) out.float4(x);
    for (size_t t = 0; t < slots; ++t) out.int4(item(d.days, t));
    for (size_t t = 0; t < slots; ++t) out.int4(item(d.seconds, t));
    for (size_t i = 0; i < names; ++i) out.text(item(d.names, i), 4);
    return;
  }
  for (int i : {d.slots, d.numvars, d.numtimes, d.nr, d.nc, d.nl}) out.int4(i);
  out.float4(d.latinc);
  out.float4(d.loninc);
  for (size_t i = 0; i < legacy_count(d.nl); ++i) out.float4(item(d.heights, i));
  const auto nv = legacy_count(d.numvars);
  const auto slots = legacy_count(d.slots);
  for (size_t i = 0; i < nv; ++i) out.text(item(d.names, i), 8);
  for (size_t i = 0; i < nv; ++i) out.float4(item(d.minval, i));
  for (size_t i = 0; i < nv; ++i) out.float4(item(d.maxval, i));
  for (size_t t = 0; t < slots; ++t) out.int4(item(d.seconds, t));
  for (size_t t = 0; t < slots; ++t) out.int4(item(d.days, t));
  for (size_t t = 0; t < slots; ++t) out.float4(d.north + static_cast<float>(t));
  for (size_t t = 0; t < slots; ++t) out.float4(d.west + static_cast<float>(t));
}

inline void legacy_grid_record(const legacy_file &d, const legacy_grid &g, legacy_bytes &out) {
  if (d.id == K4G_NIMPAK_ID4) {
    out.int4(g.archive_file);
    out.int4(g.archive_grid);
  }
  const size_t pairs = legacy_old_kind(d.id) ? 1 : legacy_count(d.nl);
  for (size_t i = 0; i < pairs; ++i) out.float4(item(g.a, i));
  for (size_t i = 0; i < pairs; ++i) out.float4(item(g.b, i));
  const size_t n = legacy_count(d.nr) * legacy_count(d.nc) * legacy_count(d.nl);
  for (size_t i = 0; i < (n + 3) / 4 * 4; ++i) {
    out.bytes.push_back(static_cast<unsigned char>(i < n ? item(g.data, i) : 0));
  }
}

inline std::vector<unsigned char> make_legacy(const legacy_file &d) {
  legacy_bytes out;
  legacy_header(d, out);
  if (d.with_grids) {
    const size_t count = legacy_count(d.numtimes) * legacy_count(d.numvars);
    for (size_t i = 0; i < count; ++i) legacy_grid_record(d, item(d.grids, i), out);
  }
  return out.bytes;
}

inline void write_bytes_to(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace k4g_test
