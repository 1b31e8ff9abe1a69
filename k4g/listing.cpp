// The printed listing of a dataset record. Every loop stops at the record's capacity and every
// text field is printed at most to its width, so a corrupt record cannot lead past its arrays.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "k4g/k4g.h"

namespace {

// Indexed by the floored remainder from weekday, so day number 0 prints as Sunday and each later
// day moves one entry on.
constexpr char day[7][10] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// Keeps a count read from the record within 0..capacity, so a negative NumVars gives no loop
// passes and one above K4G_MAX_VARIABLES stops at the array's end.
int bounded(int count, int capacity) { return std::clamp(count, 0, capacity); }

// A floored modulo, so that day numbers before day 0 go on through the week backwards.
const char *weekday(int yyddd) {
  // Example: day -1 gives -1 % 7 = -1 in C++, which becomes 6, so the day before day 0 prints as
  // Saturday.
  const int r = k4gYYDDDtoDays(yyddd) % 7;
  return day[r < 0 ? r + 7 : r];
}

void print_header(FILE *out, const k4gstruct *v) {
  // Any nonzero FileFormat counts as nimpak, because read_comp_header stores the nimpak id there,
  // while current-format records keep 0.
  if (v->FileFormat != 0) {
    std::fprintf(out, "File format: nimpak  (NIMBRIX 3.3 or older)\n");
  } else if (v->FileVersion[0] != '\0') {
    std::fprintf(out, "File format: k4g  version: %.*s\n", static_cast<int>(sizeof v->FileVersion),
                 v->FileVersion);
  } else {
    std::fprintf(out, "File format: k4g  version: (4.0 or 4.1)\n");
  }
  // Mode 1 gets its own wording; any other value, even one no reader accepts, is printed as a byte
  // count.
  if (v->CompressMode == 1) {
    std::fprintf(out, "Compression:  1 byte per gridpoint.\n");
  } else {
    std::fprintf(out, "Compression:  %d bytes per gridpoint.\n", v->CompressMode);
  }
  // The first grid starts right after the header, so its position is the header's size in bytes.
  std::fprintf(out, "header size=%d\n", v->FirstGridPos);
  std::fprintf(out, "sizeof(k4gstruct)=%d\n", static_cast<int>(sizeof(k4gstruct)));
  std::fprintf(out, "\n");
}

void print_variables(FILE *out, const k4gstruct *v) {
  std::fprintf(out, "NumVars = %d\n", v->NumVars);
  std::fprintf(out, "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n");
  for (int var = 0; var < bounded(v->NumVars, K4G_MAX_VARIABLES); ++var) {
    // Names and units are printed with a precision equal to their array width, so a field with no
    // NUL cannot be read past; rows and columns are shared by every variable.
    std::fprintf(out, "%3d  %-10.*s %-10.*s %3d   %3d   %3d    %3d", var + 1,
                 static_cast<int>(sizeof v->VarName[var]), v->VarName[var],
                 static_cast<int>(sizeof v->Units[var]), v->Units[var], v->Nr, v->Nc, v->Nl[var],
                 v->LowLev[var]);
    // A range whose minimum lies above its maximum, such as the start values 999999.9 and
    // -999999.9 that no grid widened, prints as MISSING.
    if (v->MinVal[var] > v->MaxVal[var]) {
      std::fprintf(out, "     MISSING      MISSING\n");
    } else {
      std::fprintf(out, "     %-12g %-12g\n", static_cast<double>(v->MinVal[var]),
                   static_cast<double>(v->MaxVal[var]));
    }
  }
  std::fprintf(out, "\n");
}

void print_times(FILE *out, const k4gstruct *v) {
  std::fprintf(out, "NumTimes = %d\n", v->NumTimes);
  std::fprintf(out, "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n");
  for (int t = 0; t < bounded(v->NumTimes, K4G_MAX_TIMES); ++t) {
    const int hhmmss = v->TimeStamp[t];
    // Example: TimeStamp 123456 prints as 12:34:56; the hour field takes everything above the last
    // four digits, so it is not limited to two digits.
    std::fprintf(out, "%3d        %05d       %5d:%02d:%02d     %s\n", t + 1, v->DateStamp[t],
                 hhmmss / 10000, (hhmmss / 100) % 100, hhmmss % 100, weekday(v->DateStamp[t]));
  }
  std::fprintf(out, "\n");
}

// The number of levels of the vertical coordinate system, at most the VertArgs it can list.
int listed_levels(const k4gstruct *v) {
  std::int64_t maxnl = 0;
  for (int var = 0; var < bounded(v->NumVars, K4G_MAX_VARIABLES); ++var) {
    // The sum is formed in 64 bits so that Nl and LowLev near INT_MAX cannot overflow; Nl 5 with
    // LowLev 2 needs 7 levels.
    maxnl = std::max(maxnl, static_cast<std::int64_t>(v->Nl[var]) + v->LowLev[var]);
  }
  // The cap keeps both listing loops in print_vertical inside VertArgs; maxnl starts at 0, so the
  // result is never negative.
  return static_cast<int>(std::min<std::int64_t>(maxnl, K4G_MAX_VERT_ARGS));
}

void print_vertical(FILE *out, const k4gstruct *v) {
  switch (v->VerticalSystem) {
    case K4G_VERT_GENERIC_LINEAR:
      std::fprintf(out, "Generic linear vertical coordinate system:\n");
      std::fprintf(out, "\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
      std::fprintf(out, "\tIncrement between levels:  %f\n", static_cast<double>(v->VertArgs[1]));
      break;
    // Only bottom and increment are printed, the two arguments that set_heights keeps for equal
    // spacing.
    case K4G_VERT_EQUAL_KM:
      std::fprintf(out, "Equally spaced levels in km:\n");
      std::fprintf(out, "\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
      std::fprintf(out, "\tIncrement: %f\n", static_cast<double>(v->VertArgs[1]));
      break;
    case K4G_VERT_UNEQUAL_KM:
      std::fprintf(out, "Unequally spaced levels in km:\n");
      std::fprintf(out, "Level\tHeight(km)\n");
      for (int i = 0; i < listed_levels(v); ++i) {
        std::fprintf(out, "%3d     %10.3f\n", i + 1, static_cast<double>(v->VertArgs[i]));
      }
      break;
    case K4G_VERT_UNEQUAL_MB:
      std::fprintf(out, "Unequally spaced levels in mb:\n");
      std::fprintf(out, "Level\tPressure(mb)\n");
      // The stored values are passed through height_to_pressure before they are printed.
      for (int i = 0; i < listed_levels(v); ++i) {
        std::fprintf(out, "%3d     %10.3f\n", i + 1,
                     static_cast<double>(height_to_pressure(v->VertArgs[i])));
      }
      break;
    default:
      std::fprintf(out, "Bad VerticalSystem value: %d\n", v->VerticalSystem);
  }
  std::fprintf(out, "\n");
}

struct projection_text {
  const char *heading;
  const char *args[7];  // formats of ProjArgs[0] onwards; null after the last
};

// Rows follow the Projection numbers from 0; a row with fewer than seven formats leaves the rest
// null, and the first null ends the loop in print_projection.
const projection_text projections[] = {
    {"Generic linear projection:",
     {"\tNorth Boundary: %f\n", "\tWest Boundary: %f\n", "\tRow Increment: %f\n",
      "\tColumn Increment: %f\n"}},
    {"Cylindrical Equidistant projection:",
     {"\tNorth Boundary: %f degrees\n", "\tWest Boundary: %f degrees\n",
      "\tRow Increment: %f degrees\n", "\tColumn Increment: %f degrees\n"}},
    {"Lambert Conformal projection:",
     {"\tStandard Latitude 1: %f\n", "\tStandard Latitude 2: %f\n", "\tNorth/South Pole Row: %f\n",
      "\tNorth/South Pole Column: %f\n", "\tCentral Longitude: %f\n",
      "\tColumn Increment: %f km\n"}},
    {"Stereographic:",
     {"\tCenter Latitude: %f\n", "\tCenter Longitude: %f\n", "\tCenter Row: %f\n",
      "\tCenter Column: %f\n", "\tColumn Spacing: %f\n"}},
    {"Rotated equidistant projection:",
     {"\tLatitude of grid(0,0): %f\n", "\tLongitude of grid(0,0): %f\n",
      "\tRow Increment: %f degress\n", "\tColumn Increment: %f degrees\n",
      "\tCenter Latitude: %f\n", "\tCenter Longitude: %f\n", "\tRotation: %f degrees\n"}},
    {"Mercator:",
     {"\tCenter Latitude: %f\n", "\tCenter Longitude: %f\n", "\tRow Increment: %f Kilometers\n",
      "\tCol Increment: %f Kilometers\n"}},
};

void print_projection(FILE *out, const k4gstruct *v) {
  // A number outside the table is reported and never used as an index.
  if (v->Projection < 0 || v->Projection >= static_cast<int>(std::size(projections))) {
    std::fprintf(out, "Bad projection number: %d\n", v->Projection);
    return;
  }
  const projection_text &p = projections[v->Projection];
  std::fprintf(out, "%s\n", p.heading);
  // Format i prints ProjArgs[i], and the loop stops at seven formats or at the first null,
  // whichever comes first.
  for (int i = 0; i < static_cast<int>(std::size(p.args)) && p.args[i] != nullptr; ++i) {
    std::fprintf(out, p.args[i], static_cast<double>(v->ProjArgs[i]));
  }
}

}  // namespace

// A null stream or record prints nothing; otherwise the sections follow in a fixed order, each one
// ending in its own blank line except the projection.
extern "C" void k4gPrintStructTo(FILE *out, const k4gstruct *v) noexcept {
  if (out == nullptr || v == nullptr) return;
  print_header(out, v);
  print_variables(out, v);
  print_times(out, v);
  print_vertical(out, v);
  print_projection(out, v);
}

// Prints the same listing on standard output.
extern "C" void k4gPrintStruct(const k4gstruct *v) noexcept { k4gPrintStructTo(stdout, v); }
