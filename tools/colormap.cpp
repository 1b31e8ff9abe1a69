/*
 * Maps a value from 0 to 1 to an sRGB colour for each named map. Viridis and magma are evaluated
 * from stored per-channel polynomial coefficients. Coolwarm is interpolated linearly in CIELAB and
 * then converted to sRGB. colour_at clamps its argument before choosing the map, and
 * colormap_named matches names through colormap_name, so the accepted names are exactly the
 * printed ones.
 */
#include "tools/colormap.hpp"

#include <algorithm>
#include <cmath>

namespace k4g_tools {

namespace {

// Sixth-degree polynomial fits of the sequential maps, one per channel: sum of c[k] t^k.
using poly = double[7][3];

// Rows are indexed by the power of t (row k multiplies t^k) and columns by channel, in the order
// r, g, b.
constexpr poly viridis_fit = {
    {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
    {0.1050930431085774, 1.404613529898575, 1.384590162594685},
    {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
    {-4.634230498983486, -5.799100973351585, -19.33244095627987},
    {6.228269936347081, 14.17993336680509, 56.69055260068105},
    {4.776384997670288, -13.74514537774601, -65.35303263337234},
    {-5.435455855934631, 4.645852612178535, 26.3124352495832},
};

constexpr poly magma_fit = {
    {-0.002136485053939582, -0.000749655052795221, -0.005386127855323933},
    {0.2516605407371642, 0.6775232436837668, 2.494026599312351},
    {8.353717279216625, -3.577719514958484, 0.3144679030132573},
    {-27.66873308576866, 14.26473078096533, -13.64921318813922},
    {52.17613981234068, -27.94360607168351, 12.94416944238394},
    {-50.76852536473588, 29.04658282127291, 4.23415299384598},
    {18.65570506591883, -11.48977351997711, -5.601961508734096},
};

rgb from_fit(const poly &c, double t) {
  double ch[3];
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    // Horner's scheme from the highest power down. At t = 0 only row 0 is left, and at t = 1 the
    // result is the sum of all seven rows. Each channel is then clamped, so any overshoot of the
    // fit stays within 0..1.
    for (int d = 6; d >= 0; --d) v = v * t + c[d][k];
    ch[k] = std::clamp(v, 0.0, 1.0);
  }
  return {ch[0], ch[1], ch[2]};
}

struct lab {
  double l, a, b;
};

// CIELAB (D65 white) to sRGB, each channel clamped to 0..1.
rgb lab_to_srgb(const lab &c) {
  const double fy = (c.l + 16) / 116, fx = fy + c.a / 500, fz = fy - c.b / 200;
  const auto finv = [](double f) {
    // Below the cube threshold the linear branch of the inverse is used instead of the cube.
    return f * f * f > 0.008856 ? f * f * f : (f - 16.0 / 116) / 7.787;
  };
  const double x = 0.95047 * finv(fx), y = finv(fy), z = 1.08883 * finv(fz);
  const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                         -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                         0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  double out[3];
  for (int k = 0; k < 3; ++k) {
    const double v = std::clamp(lin[k], 0.0, 1.0);
    // The linear value is clamped first, so pow never sees a negative base. Small values take the
    // linear segment of the sRGB transfer curve and the rest take the power segment.
    out[k] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
  return {out[0], out[1], out[2]};
}

// coolwarm: straight lines in CIELAB from a blue end through a light neutral middle to a red
// end of the same lightness, so equal steps of value are equal steps of perceived colour.
rgb coolwarm(double t) {
  constexpr lab cool{40.0, 14.0, -64.0}, middle{88.0, 0.0, 0.0}, warm{40.0, 58.0, 36.0};
  // Exactly 0.5 takes the second half with s = 0, which is the middle colour. For example, t =
  // 0.25 gives s = 0.5 and lab (64, 7, -32), while t = 0.75 gives s = 0.5 and lab (64, 29, 18).
  const lab &from = t < 0.5 ? cool : middle;
  const lab &to = t < 0.5 ? middle : warm;
  const double s = t < 0.5 ? 2 * t : 2 * t - 1;
  return lab_to_srgb(
      {from.l + s * (to.l - from.l), from.a + s * (to.a - from.a), from.b + s * (to.b - from.b)});
}

}  // namespace

std::optional<colormap> colormap_named(const std::string &name) {
  // The comparison is exact and case-sensitive. Any other text, including an empty one, gives
  // nullopt.
  for (colormap m : {colormap::viridis, colormap::magma, colormap::coolwarm}) {
    if (name == colormap_name(m)) return m;
  }
  return std::nullopt;
}

const char *colormap_name(colormap map) {
  switch (map) {
    case colormap::magma:
      return "magma";
    case colormap::coolwarm:
      return "coolwarm";
    // viridis and any other value of the enum fall here.
    default:
      return "viridis";
  }
}

const char *colormap_names() { return "viridis, magma, coolwarm"; }

bool is_diverging(colormap map) { return map == colormap::coolwarm; }

rgb colour_at(colormap map, double t) {
  // NaN takes the low end of the map, and values outside 0..1 take the nearer end.
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
  switch (map) {
    case colormap::magma:
      return from_fit(magma_fit, t);
    case colormap::coolwarm:
      return coolwarm(t);
    default:
      return from_fit(viridis_fit, t);
  }
}

}  // namespace k4g_tools
