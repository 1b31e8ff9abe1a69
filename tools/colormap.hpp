// Perceptually uniform colour maps: viridis and magma (sequential, lightness rising from 0 to 1)
// and coolwarm (diverging: blue through light grey at 0.5 to red, lightness falling linearly to
// both ends).
#pragma once

#include <optional>
#include <string>

namespace k4g_tools {

struct rgb {
  double r, g, b;  // 0 to 1
};

enum class colormap { viridis, magma, coolwarm };

// The map of a name given on the command line, or nothing for an unknown name.
std::optional<colormap> colormap_named(const std::string &name);
const char *colormap_name(colormap map);
// The names accepted, for messages and help.
const char *colormap_names();
bool is_diverging(colormap map);

// The colour at t (clamped to 0..1).
rgb colour_at(colormap map, double t);

// Missing values are drawn in this neutral grey, outside every map.
inline constexpr rgb missing_grey{0.5, 0.5, 0.5};

}  // namespace k4g_tools
