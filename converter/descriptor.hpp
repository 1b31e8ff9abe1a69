// The model's data descriptor: grid sizes and coordinates, the sub-domain, and where each
// requested variable lies in the descriptor's variable list.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/dates.hpp"

namespace zel2k4g {

// Grid indices of the sub-domain, from 1, inclusive at both ends.
struct subdomain {
  int xmin, xmax, ymin, ymax, zmin, zmax;
};

inline constexpr int not_found = -999;
// Units are stored in a dataset with at most this many characters.
inline constexpr std::size_t units_length = 19;

// One line of the descriptor's variable list.
struct descriptor_variable {
  std::string name;   // without trailing blanks
  int levels = 0;     // 0 for a 2-D variable
  std::string units;  // the text in the line's last parentheses, at most 19 bytes
};

struct descriptor {
  int nx = 0, ny = 0, nz = 0;
  std::vector<float> xcoord, ycoord, zcoord;
  int snx = 0, sny = 0, snz = 0;
  std::vector<float> sxcoord, sycoord, szcoord;
  int nvtot = 0;           // lines of the variable list
  int n2d = 0;             // variables with 0 levels
  int n3d = 0;             // nvtot - n2d
  std::vector<int> varid;  // line of each requested name in the variable list, from 1 (2-D too)
  std::vector<descriptor_variable> variables;  // the whole variable list, in its order
  std::optional<time_axis> tdef;  // the tdef line, when one comes before the variable list
};

// Whether the variable on line varid of the list is a 2-D one, and its place among the 2-D
// variables (from 1): the data files hold one record of each 2-D variable, in the list's order,
// before the levels of the others.
bool is_two_d(const descriptor &d, int varid);
int two_d_position(const descriptor &d, int varid);

// The text in the last parentheses of a variable line ("potential temperature (K)" gives "K"),
// cut to units_length characters; empty when there are none.
std::string units_of(std::string_view line);

// Reads the descriptor text and writes the report of what it found to out. file_name is used in
// messages. Throws run_failure: for a read error while searching for xdef/ydef/zdef (stop code
// 889), a malformed field, the end of the file inside a block, a sub-domain outside the grid,
// or a requested name that is not in the variable list (with a second line listing the
// descriptor's variables). A name of a 2-D variable (0 levels) is found like any other.
descriptor read_descriptor(std::istream &in, const std::string &file_name, const subdomain &box,
                           const std::vector<std::string> &varname, std::ostream &out);

// The same for a file; throws run_failure when it cannot be opened.
descriptor read_descriptor_file(const std::string &file_name, const subdomain &box,
                                const std::vector<std::string> &varname, std::ostream &out);

}  // namespace zel2k4g
