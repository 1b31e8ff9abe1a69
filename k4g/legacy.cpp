// Reader of the older nimpak files (four variants) and the archive grid numbers of each grid.
// Nimpak grids are handed over in the 1-byte form of the current format, so everything above
// the grid reader works on them unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binio/binio.h"
#include "binio/sys.hpp"
#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace {

void print_unexpected_eof() {
  k4g::detail::message("Error:  Unexpected end of file, file may be corrupted.\n");
}

off_t seek(int f, off_t offset, int whence) { return binio::sys::ops().lseek(f, offset, whence); }

// Reads the header's fields one after another. Once a read comes back short every later field
// reads as zero, so a whole section can be read before the one check of ok().
class field_reader {
 public:
  explicit field_reader(int f) : f_(f) {}
  bool ok() const { return ok_; }
  int int4() {
    int i = 0;
    if (ok_ && read_int4(f_, &i) != 1) ok_ = false;
    return ok_ ? i : 0;
  }
  float float4() {
    float x = 0;
    if (ok_ && read_float4(f_, &x) != 1) ok_ = false;
    return ok_ ? x : 0.0f;
  }
  // A name of width bytes (at most 8): blanks and NULs at its end are dropped, but never its
  // first byte, so an all-blank name stays a single blank.
  void name(char (&dest)[10], int width) {
    char raw[8] = {};
    if (ok_ && read_bytes(f_, raw, width) != width) ok_ = false;
    int len = width;
    while (len > 1 && (raw[len - 1] == ' ' || raw[len - 1] == '\0')) --len;
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, raw, static_cast<size_t>(len));
  }

 private:
  int f_;
  bool ok_ = true;
};

struct count {
  const char *what;
  int value;
  int max;
};

// Counts from the file must fit the record's arrays before anything is stored with them.
template <size_t n>
bool counts_fit(const count (&counts)[n]) {
  for (const count &c : counts) {
    if (c.value < 0) {
      k4g::detail::message("Error: bad nimpak header: %d %s\n", c.value, c.what);
      return false;
    }
    if (c.value > c.max) {
      k4g::detail::message("Error: bad nimpak header: %d %s (%d is maximum)\n", c.value, c.what,
                           c.max);
      return false;
    }
  }
  return true;
}

// Sizes of the grid area; positions are signed 32-bit, so the whole area must end below 2^31.
struct layout {
  int data_bytes = 0;  // n = Nr x Nc x L
  int grid_size = 0;
  int first_grid = 0;
};

bool grid_area_fits(int numtimes, int numvars, int nr, int nc, int nl, std::int64_t header,
                    std::int64_t scale_bytes, layout &out) {
  // Rows and columns may each be up to INT_MAX: their product fits 64 bits, but times the
  // levels it need not, so the points are checked before anything is multiplied by them.
  const std::int64_t points = static_cast<std::int64_t>(nr) * nc;
  const auto too_large = [] {
    k4g::detail::message("Error: bad nimpak header: grid area larger than 2^31 bytes\n");
    return false;
  };
  if (points > INT_MAX) return too_large();
  const std::int64_t n = points * nl;
  const std::int64_t grid = scale_bytes + (n + 3) / 4 * 4;
  // With no time steps the size of one step must still fit SumGridSizes.
  const std::int64_t steps = numtimes > 0 ? numtimes : 1;
  if (grid > INT_MAX || header + steps * numvars * grid > INT_MAX) return too_large();
  out = {static_cast<int>(n), static_cast<int>(grid), static_cast<int>(header)};
  return true;
}

void set_grid_sizes(k4gstruct *v, const layout &l) {
  for (int i = 0; i < v->NumVars; ++i) v->GridSize[i] = l.grid_size;
  v->SumGridSizes = v->NumVars * l.grid_size;
  v->FirstGridPos = l.first_grid;
}

// The value range that the codes -125 and 125 stand for, folded into the variable's range.
void widen_range(k4gstruct *v, int var, float a, float b) {
  const auto lo = static_cast<float>(-(static_cast<double>(b) + 125.0) / a);
  const auto hi = static_cast<float>((125.0 - b) / a);
  if (lo < v->MinVal[var]) v->MinVal[var] = lo;
  if (hi > v->MaxVal[var]) v->MaxVal[var] = hi;
}

// ID1 and ID2 keep no value range; one pass over every grid's scale pair rebuilds it, and also
// proves that the data bytes of every grid are in the file.
bool scan_ranges(int f, k4gstruct *v, const layout &l) {
  const off_t end = seek(f, 0, SEEK_END);
  if (end < 0 || seek(f, l.first_grid, SEEK_SET) < 0) {
    print_unexpected_eof();
    return false;
  }
  const off_t skip = l.grid_size - 8;
  const off_t padding = skip - l.data_bytes;
  for (int t = 0; t < v->NumTimes; ++t) {
    for (int var = 0; var < v->NumVars; ++var) {
      field_reader in(f);
      const float a = in.float4();
      const float b = in.float4();
      const off_t past = in.ok() ? seek(f, skip, SEEK_CUR) : -1;
      if (past < 0 || past - padding > end) {
        print_unexpected_eof();
        return false;
      }
      widen_range(v, var, a, b);
    }
  }
  return true;
}

bool read_old_header(int f, k4gstruct *v, bool id2) {
  const int slots = id2 ? 400 : 300;
  const int names = id2 ? 30 : 20;
  field_reader in(f);
  const int numtimes = in.int4();
  const int numvars = in.int4();
  const int nr = in.int4();
  const int nc = in.int4();
  const int nl = in.int4();
  v->ProjArgs[0] = in.float4();
  v->ProjArgs[1] = in.float4();
  const float top = in.float4();
  v->ProjArgs[2] = in.float4();
  v->ProjArgs[3] = in.float4();
  const float increment = in.float4();
  for (int t = 0; t < slots; ++t) v->DateStamp[t] = k4gDaysToYYDDD(in.int4());
  for (int t = 0; t < slots; ++t) v->TimeStamp[t] = k4gSecondsToHHMMSS(in.int4());
  for (int i = 0; i < names; ++i) in.name(v->VarName[i], 4);
  if (!in.ok()) {
    print_unexpected_eof();
    return false;
  }
  const count counts[] = {{"time steps", numtimes, K4G_MAX_TIMES},
                          {"variables", numvars, K4G_MAX_VARIABLES},
                          {"rows", nr, INT_MAX},
                          {"columns", nc, INT_MAX},
                          {"levels", nl, K4G_MAX_LEVELS}};
  layout l;
  if (!counts_fit(counts) ||
      !grid_area_fits(numtimes, numvars, nr, nc, nl, 48 + 8 * slots + 4 * names, 8, l)) {
    return false;
  }
  v->NumTimes = numtimes;
  v->NumVars = numvars;
  v->Nr = nr;
  v->Nc = nc;
  v->VerticalSystem = K4G_VERT_EQUAL_KM;
  const float below_top = static_cast<float>(nl - 1) * increment;
  v->VertArgs[0] = top - below_top;
  v->VertArgs[1] = increment;
  for (int var = 0; var < numvars; ++var) {
    v->Nl[var] = nl;
    v->LowLev[var] = 0;
    v->MinVal[var] = 999999.9f;
    v->MaxVal[var] = -999999.9f;
  }
  set_grid_sizes(v, l);
  return scan_ranges(f, v, l);
}

// Heights read as equally spaced become bottom and increment; a single level gives no spacing,
// so its increment is 0.
void set_heights(k4gstruct *v, int nl) {
  v->VerticalSystem = K4G_VERT_EQUAL_KM;
  const float delta = nl > 1 ? v->VertArgs[1] - v->VertArgs[0] : 0.0f;
  for (int i = 2; i < nl; ++i) {
    const float step = v->VertArgs[i] - v->VertArgs[i - 1];
    if (step != delta) v->VerticalSystem = K4G_VERT_UNEQUAL_KM;
  }
  if (v->VerticalSystem == K4G_VERT_EQUAL_KM) v->VertArgs[1] = delta;
}

bool read_new_header(int f, k4gstruct *v, bool archive_numbers) {
  field_reader in(f);
  const int slots = in.int4();
  const int numvars = in.int4();
  const int numtimes = in.int4();
  const int nr = in.int4();
  const int nc = in.int4();
  const int nl = in.int4();
  const count counts[] = {{"time-table entries", slots, K4G_MAX_TIMES},
                          {"variables", numvars, K4G_MAX_VARIABLES},
                          {"time steps", numtimes, K4G_MAX_TIMES},
                          {"rows", nr, INT_MAX},
                          {"columns", nc, INT_MAX},
                          {"levels", nl, K4G_MAX_LEVELS}};
  const std::int64_t header = 36 + 4 * static_cast<std::int64_t>(nl) +
                              16 * static_cast<std::int64_t>(numvars) +
                              16 * static_cast<std::int64_t>(slots);
  layout l;
  if (!in.ok()) {
    print_unexpected_eof();
    return false;
  }
  if (!counts_fit(counts) || !grid_area_fits(numtimes, numvars, nr, nc, nl, header,
                                             8 * nl + (archive_numbers ? 8 : 0), l)) {
    return false;
  }
  v->ProjArgs[2] = in.float4();
  v->ProjArgs[3] = in.float4();
  for (int i = 0; i < nl; ++i) v->VertArgs[i] = in.float4();
  for (int var = 0; var < numvars; ++var) in.name(v->VarName[var], 8);
  for (int var = 0; var < numvars; ++var) v->MinVal[var] = in.float4();
  for (int var = 0; var < numvars; ++var) v->MaxVal[var] = in.float4();
  for (int t = 0; t < slots; ++t) v->TimeStamp[t] = k4gSecondsToHHMMSS(in.int4());
  for (int t = 0; t < slots; ++t) v->DateStamp[t] = k4gDaysToYYDDD(in.int4());
  for (int t = 0; t < slots; ++t) {
    const float north = in.float4();
    if (t == 0) v->ProjArgs[0] = north;
  }
  for (int t = 0; t < slots; ++t) {
    const float west = in.float4();
    if (t == 0) v->ProjArgs[1] = west;
  }
  if (!in.ok()) {
    print_unexpected_eof();
    return false;
  }
  v->NumTimes = numtimes;
  v->NumVars = numvars;
  v->Nr = nr;
  v->Nc = nc;
  for (int var = 0; var < numvars; ++var) v->Nl[var] = nl;
  set_heights(v, nl);
  set_grid_sizes(v, l);
  return true;
}

// A nimpak pair stands for value = (s - b) / a of a signed byte s; as the code s + 128 of the
// 1-byte form that is code * ga + gb.
void to_code_scale(float a, float b, float &ga, float &gb) {
  if (a == 0.0f) {
    ga = 0.0f;
    gb = 0.0f;
    return;
  }
  gb = static_cast<float>((static_cast<double>(b) + 128.0) / -static_cast<double>(a));
  ga = 1.0f / a;
}

// A short grid is reported as for a grid of the current format: the callers pass the result on.
int read_failed() {
  k4g::detail::message("Error in k4gReadCompressedGrid: read failed, bad file?\n");
  return 0;
}

short low16(int x) { return static_cast<short>(static_cast<std::uint16_t>(x)); }

}  // namespace

namespace k4g::detail {

int read_comp_header(int f, unsigned int id, k4gstruct *v) {
  if (seek(f, 4, SEEK_SET) != 4) {
    print_unexpected_eof();
    return 0;
  }
  bool ok = false;
  switch (id) {
    case K4G_NIMPAK_ID1:
    case K4G_NIMPAK_ID2:
      ok = read_old_header(f, v, id == K4G_NIMPAK_ID2);
      break;
    case K4G_NIMPAK_ID3:
    case K4G_NIMPAK_ID4:
      ok = read_new_header(f, v, id == K4G_NIMPAK_ID4);
      break;
    default:
      k4g::detail::message("Error: not a k4g file\n");
      return 0;
  }
  if (!ok) return 0;
  v->FileFormat = id;
  v->CompressMode = 1;
  v->Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  std::memset(v->FileVersion, 0, sizeof v->FileVersion);
  return 1;
}

int read_comp_grid(k4gstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
  // The record may have been changed since it was read; never index past its arrays.
  if (time < 0 || time >= K4G_MAX_TIMES || var < 0 || var >= K4G_MAX_VARIABLES) return 0;
  const int nl = v->Nl[var];
  // Each factor is checked before the product is formed, so that it cannot overflow.
  std::int64_t n = 0;
  if (nl < 0 || nl > K4G_MAX_LEVELS || v->Nr < 0 || v->Nc < 0 ||
      (n = static_cast<std::int64_t>(v->Nr) * v->Nc * nl) > INT_MAX) {
    k4g::detail::message("Error in k4gReadCompressedGrid: bad grid size (%d x %d x %d)\n", v->Nr,
                         v->Nc, nl);
    return 0;
  }
  const int f = v->FileDesc;
  if (seek(f, grid_position(v, time, var), SEEK_SET) < 0) return read_failed();

  field_reader in(f);
  if (v->FileFormat == K4G_NIMPAK_ID4) {
    const int file_number = in.int4();
    const int grid_number = in.int4();
    v->TarselFile[time][var] = low16(file_number);
    v->TarselGrid[time][var] = low16(grid_number);
  }
  if (v->FileFormat == K4G_NIMPAK_ID1 || v->FileFormat == K4G_NIMPAK_ID2) {
    const float a = in.float4();
    const float b = in.float4();
    for (int lev = 0; lev < nl; ++lev) to_code_scale(a, b, ga[lev], gb[lev]);
  } else {
    float a[K4G_MAX_LEVELS];
    float b[K4G_MAX_LEVELS];
    for (int lev = 0; lev < nl; ++lev) a[lev] = in.float4();
    for (int lev = 0; lev < nl; ++lev) b[lev] = in.float4();
    for (int lev = 0; lev < nl; ++lev) to_code_scale(a[lev], b[lev], ga[lev], gb[lev]);
  }
  if (!in.ok()) return read_failed();

  auto *codes = static_cast<unsigned char *>(compdata);
  if (read_bytes(f, codes, static_cast<int>(n)) != n) return read_failed();
  // Adding 128 modulo 256 turns the signed byte into its code; the missing byte 127 becomes 255.
  for (std::int64_t i = 0; i < n; ++i) codes[i] = static_cast<unsigned char>(codes[i] ^ 0x80u);
  return 1;
}

}  // namespace k4g::detail

namespace {

// The archive tables hold K4G_MAX_TIMES x K4G_MAX_VARIABLES entries whatever the counts claim.
bool tarsel_index_ok(const k4gstruct *v, int time, int var, const char *who) {
  if (time < 0 || time >= v->NumTimes || time >= K4G_MAX_TIMES) {
    k4g::detail::message("Bad time argument to %s: %d\n", who, time);
    return false;
  }
  if (var < 0 || var >= v->NumVars || var >= K4G_MAX_VARIABLES) {
    k4g::detail::message("Bad var argument to %s: %d\n", who, var);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int k4gGetTarselgrid(const k4gstruct *v, int time, int var, int *tarselfile,
                     int *tarselgrid) noexcept {
  if (v == nullptr || !tarsel_index_ok(v, time, var, "k4gGetTarselgrid")) return 0;
  if (tarselfile != nullptr) *tarselfile = v->TarselFile[time][var];
  if (tarselgrid != nullptr) *tarselgrid = v->TarselGrid[time][var];
  return 1;
}

int k4gSetTarselgrid(k4gstruct *v, int time, int var, int tarselfile, int tarselgrid) noexcept {
  if (v == nullptr || !tarsel_index_ok(v, time, var, "k4gSetTarselgrid")) return 0;
  v->TarselFile[time][var] = low16(tarselfile);
  v->TarselGrid[time][var] = low16(tarselgrid);
  return 1;
}

}  // extern "C"
