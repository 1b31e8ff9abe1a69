// Dataset validation: every problem of a record is printed, one line each, before the verdict.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace {

// Counts beyond the record's capacity are reported by the count checks; the loops over
// variables, steps and levels stop at the capacity so that they never read past the arrays.
int var_loop_end(const k4gstruct &v) { return std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES); }
// A negative count clamps to zero, so no loop over steps runs; for example, NumTimes = -3 ends the
// loops at 0 after the count check has reported it.
int time_loop_end(const k4gstruct &v) { return std::clamp(v.NumTimes, 0, K4G_MAX_TIMES); }

// Floats handed to the printf-style message are widened here, the same conversion a variadic
// argument gets anyway, so each call shows it plainly.
double wide(float x) { return static_cast<double>(x); }

// Reports a negative or too large count and then an empty name for each variable within capacity;
// every problem found is printed, and any one of them makes the result false.
bool check_variables(const k4gstruct &v) {
  bool ok = true;
  if (v.NumVars < 0) {
    k4g::detail::message("Invalid number of variables: %d\n", v.NumVars);
    ok = false;
  } else if (v.NumVars > K4G_MAX_VARIABLES) {
    k4g::detail::message("Too many variables: %d  (Maximum is %d)\n", v.NumVars, K4G_MAX_VARIABLES);
    ok = false;
  }
  for (int var = 0; var < var_loop_end(v); ++var) {
    // Only the first byte is tested, so a name of blanks counts as present.
    if (v.VarName[var][0] == '\0') {
      k4g::detail::message("Missing variable name: VarName[%d]=\"\"\n", var);
      ok = false;
    }
  }
  return ok;
}

// Orders steps by day number and looks at seconds only when the days are equal. For example, date
// 99365 gives 365 + 36135 + 24 = 36524 days, while 00001 is read as year 100 and gives 1 + 36500 +
// 24 = 36525, so it counts as later.
bool later_than(const k4gstruct &v, int i, int j) {
  const int day_i = k4gYYDDDtoDays(v.DateStamp[i]);
  const int day_j = k4gYYDDDtoDays(v.DateStamp[j]);
  if (day_i != day_j) return day_i > day_j;
  return k4gHHMMSStoSeconds(v.TimeStamp[i]) > k4gHHMMSStoSeconds(v.TimeStamp[j]);
}

// Each step must be strictly later than the one before it, so equal stamps fail too. Every
// offending pair is printed with step numbers counted from 0.
bool check_times(const k4gstruct &v) {
  bool ok = true;
  if (v.NumTimes < 0) {
    k4g::detail::message("Invalid number of timesteps: %d\n", v.NumTimes);
    ok = false;
  } else if (v.NumTimes > K4G_MAX_TIMES) {
    k4g::detail::message("Too many timesteps: %d  (Maximum is %d)\n", v.NumTimes, K4G_MAX_TIMES);
    ok = false;
  }
  // Starts at 1 because each step is compared with the one before; with zero or one step nothing
  // is compared.
  for (int i = 1; i < time_loop_end(v); ++i) {
    if (!later_than(v, i, i - 1)) {
      k4g::detail::message("Timestamp for step %d must be later than step %d\n", i, i - 1);
      ok = false;
    }
  }
  return ok;
}

// Used for both rows and columns. A count below 2 and a count above the maximum both fail, and
// only one of the two lines can print for a given n.
bool check_extent(int n, const char *what, int maximum) {
  if (n < 2) {
    k4g::detail::message("Too few %s: %d (2 is minimum)\n", what, n);
    return false;
  }
  if (n > maximum) {
    k4g::detail::message("Too many %s: %d (%d is maximum)\n", what, n, maximum);
    return false;
  }
  return true;
}

// Checks every variable's levels and gives the largest Nl + LowLev through maxnl.
bool check_levels(const k4gstruct &v, int &maxnl) {
  bool ok = true;
  // Starts at 0, so with no variables the rising-level check compares no pairs.
  maxnl = 0;
  for (int var = 0; var < var_loop_end(v); ++var) {
    // A name may fill its field without a terminating NUL; print at most the field.
    const char *name = v.VarName[var];
    const int low = v.LowLev[var];
    const int nl = v.Nl[var];
    if (low < 0) {
      k4g::detail::message("Low level cannot be negative for var %.10s: %d\n", name, low);
      ok = false;
    }
    if (nl < 1) {
      k4g::detail::message("Too few levels for var %.10s: %d (1 is minimum)\n", name, nl);
      ok = false;
    }
    // Summed in 64 bits: a corrupt record's values must not overflow here.
    const long long sum = static_cast<long long>(nl) + low;
    // The sum is clamped for printing and for maxnl; for example, Nl = INT32_MAX and LowLev = 5
    // sum to 2147483652, which is shown as 2147483647.
    const int shown = static_cast<int>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX));
    if (sum > K4G_MAX_LEVELS) {
      k4g::detail::message("Too many levels for var %.10s: %d (%d is maximum)\n", name, shown,
                           K4G_MAX_LEVELS);
      ok = false;
    }
    // Variables that failed above still widen maxnl, so the vertical check covers their levels as
    // well.
    maxnl = std::max(maxnl, shown);
  }
  return ok;
}

bool check_compress_mode(const k4gstruct &v) {
  const int m = v.CompressMode;
  if (m == 1 || m == 2 || m == 4) return true;
  k4g::detail::message("Bad CompressMode: %d (must be 1, 2 or 4)\n", m);
  return false;
}

// Levels of systems 2 and 3 must rise; only the first offending pair is reported.
bool check_rising_levels(const k4gstruct &v, int maxnl, bool as_pressure) {
  // Only the first maxnl arguments describe levels, and the array bounds them; for example, maxnl
  // = 5 compares the pairs (1,0) through (4,3).
  const int end = std::min(maxnl, K4G_MAX_VERT_ARGS);
  for (int i = 1; i < end; ++i) {
    const float hi = v.VertArgs[i];
    const float lo = v.VertArgs[i - 1];
    if (hi <= lo) {
      // Pressure records store heights, and height_to_pressure falls as height rises, so a test
      // for rising heights also means falling pressures; the values go back to millibars only for
      // the message.
      if (as_pressure) {
        k4g::detail::message("Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease\n",
                             i, wide(height_to_pressure(hi)), i - 1, wide(height_to_pressure(lo)));
      } else {
        k4g::detail::message("Height[%d]=%f <= Height[%d]=%f, level heights must increase\n", i,
                             wide(hi), i - 1, wide(lo));
      }
      return false;
    }
  }
  return true;
}

bool check_vertical(const k4gstruct &v, int maxnl) {
  // Evenly spaced systems need only a non-zero increment in VertArgs[1], so a negative increment
  // passes.
  switch (v.VerticalSystem) {
    case K4G_VERT_GENERIC_LINEAR:
    case K4G_VERT_EQUAL_KM:
      if (v.VertArgs[1] == 0.0f) {
        k4g::detail::message("Vertical level increment is zero, must be non-zero\n");
        return false;
      }
      return true;
    case K4G_VERT_UNEQUAL_KM:
      return check_rising_levels(v, maxnl, false);
    case K4G_VERT_UNEQUAL_MB:
      return check_rising_levels(v, maxnl, true);
    default:
      k4g::detail::message("VerticalSystem = %d, must be in 0..3\n", v.VerticalSystem);
      return false;
  }
}

// The bounds are inclusive: exactly -90 or 90 passes bad_latitude.
bool outside(float x, float lo, float hi) { return x < lo || x > hi; }

// One test of a projection argument: the failing condition and the line it prints.
struct arg_test {
  // arg indexes ProjArgs; a projection gets a new check by adding a row to its table.
  int arg;
  bool (*fails)(float);
  const char *message;  // a format with %g when the value is printed
  // When false, message is printed through "%s", so that it is not read as a format.
  bool prints_value;
};

bool is_zero(float x) { return x == 0.0f; }
bool negative(float x) { return x < 0.0f; }
bool not_positive(float x) { return x <= 0.0f; }
bool bad_latitude(float x) { return outside(x, -90.0f, 90.0f); }
bool bad_longitude(float x) { return outside(x, -180.0f, 180.0f); }

const arg_test generic_tests[] = {
    {2, is_zero, "Row Increment (ProjArgs[2]) can't be zero\n", false},
    {3, is_zero, "Column increment (ProjArgs[3]) can't be zero\n", false},
};
const arg_test cylindrical_tests[] = {
    {2, negative, "Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n", true},
    {3, not_positive, "Column Increment (ProjArgs[3]) = %g  (must be >=0.0)\n", true},
};
const arg_test lambert_tests[] = {
    {0, bad_latitude, "Lat1 (ProjArgs[0]) out of range: %g\n", true},
    {1, bad_latitude, "Lat2 (ProjArgs[1] out of range: %g\n", true},
    {5, not_positive, "ColInc (ProjArgs[5]) = %g  (must be >=0.0)\n", true},
};
const arg_test stereographic_tests[] = {
    {0, bad_latitude, "Central Latitude (ProjArgs[0]) out of range: %g  (must be in +/-90)\n",
     true},
    {1, bad_longitude, "Central Longitude (ProjArgs[1]) out of range: %g  (must be in +/-180)\n",
     true},
    {4, negative, "Column spacing (ProjArgs[4]) = %g  (must be positive)\n", true},
};
const arg_test rotated_tests[] = {
    {2, not_positive, "Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n", true},
    {3, not_positive, "Column Increment = (ProjArgs[3]) %g  (must be >=0.0)\n", true},
    {4, bad_latitude, "Central Latitude (ProjArgs[4]) out of range: %g  (must be in +/-90)\n",
     true},
    {5, bad_longitude, "Central Longitude (ProjArgs[5]) out of range: %g  (must be in +/-180)\n",
     true},
    {6, bad_longitude, "Central Longitude (ProjArgs[6]) out of range: %g  (must be in +/-180)\n",
     true},
};
const arg_test mercator_tests[] = {
    {2, is_zero, "Row Increment(Km) can not be 0.0\n", false},
    {3, is_zero, "Column Increment(Km) can not be 0.0\n", false},
};

// The array reference lets n come from the table itself. Every row runs, so each failing argument
// is printed, not only the first.
template <size_t n>
bool run_tests(const k4gstruct &v, const arg_test (&tests)[n]) {
  bool ok = true;
  for (const arg_test &t : tests) {
    const float x = v.ProjArgs[t.arg];
    if (!t.fails(x)) continue;
    if (t.prints_value) {
      k4g::detail::message(t.message, wide(x));
    } else {
      k4g::detail::message("%s", t.message);
    }
    ok = false;
  }
  return ok;
}

// A projection with no case here fails with one line, and its arguments go unchecked.
bool check_projection(const k4gstruct &v) {
  switch (v.Projection) {
    case K4G_PROJ_GENERIC_LINEAR:
      return run_tests(v, generic_tests);
    case K4G_PROJ_CYLINDRICAL_EQUIDISTANT:
      return run_tests(v, cylindrical_tests);
    case K4G_PROJ_LAMBERT_CONFORMAL:
      return run_tests(v, lambert_tests);
    case K4G_PROJ_STEREOGRAPHIC:
      return run_tests(v, stereographic_tests);
    case K4G_PROJ_ROTATED_EQUIDISTANT:
      return run_tests(v, rotated_tests);
    case K4G_PROJ_MERCATOR:
      return run_tests(v, mercator_tests);
    default:
      k4g::detail::message("Projection = %d, must be in 0..4\n", v.Projection);
      return false;
  }
}

}  // namespace

// Returns 1 only when every check passes; a null record gives 0 without printing anything.
extern "C" int k4gVerifyStruct(const k4gstruct *v) noexcept {
  if (v == nullptr) return 0;
  // Every check runs whatever the earlier ones found, so that one call reports every problem.
  bool ok = check_variables(*v);
  // The check is placed before "&& ok" so that it still runs after a failure; writing "ok &&
  // check_times" would skip it.
  ok = check_times(*v) && ok;
  ok = check_extent(v->Nr, "rows", K4G_MAX_ROWS) && ok;
  ok = check_extent(v->Nc, "columns", K4G_MAX_COLUMNS) && ok;
  // check_levels sets maxnl before check_vertical reads it, so these two calls must keep their
  // order.
  int maxnl = 0;
  ok = check_levels(*v, maxnl) && ok;
  ok = check_compress_mode(*v) && ok;
  ok = check_vertical(*v, maxnl) && ok;
  ok = check_projection(*v) && ok;
  return ok ? 1 : 0;
}
