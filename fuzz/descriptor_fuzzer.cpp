// Fuzzes the descriptor reader with arbitrary descriptor text for a fixed sub-domain and two
// requested names: it must either refuse the text with a message or give sizes, coordinates and
// variable positions that agree with each other and with the sub-domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/run_failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  std::ostream discard(nullptr);
  const zel2k4g::subdomain box{1, 2, 2, 3, 1, 2};
  const std::vector<std::string> names = {"th        ", "qv        "};
  zel2k4g::descriptor d;
  try {
    d = zel2k4g::read_descriptor(in, "fuzz_s.ctl", box, names, discard);
  } catch (const zel2k4g::run_failure &f) {
    if (std::string(f.what()).empty()) std::abort();
    return 0;
  }
  const bool sizes_agree =
      d.xcoord.size() == std::size_t(d.nx) && d.ycoord.size() == std::size_t(d.ny) &&
      d.zcoord.size() == std::size_t(d.nz) && d.snx == 2 && d.sny == 2 && d.snz == 2 &&
      d.sxcoord.size() == 2 && d.sycoord.size() == 2 && d.szcoord.size() == 2 && d.nx >= 2 &&
      d.ny >= 3 && d.nz >= 2 && d.n2d + d.n3d == d.nvtot && d.varid.size() == names.size();
  if (!sizes_agree) std::abort();
  for (int id : d.varid) {
    if (id < 1 || id > d.nvtot) std::abort();
  }
  if (d.sycoord[0] != d.ycoord[1] || d.szcoord[1] != d.zcoord[1]) std::abort();
  return 0;
}
