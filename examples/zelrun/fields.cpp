// The weather of the example run. A warm, moist bubble starts near the ground in the middle of
// the domain and rises with time, with an updraught inside, a ring of weak sinking around it,
// cloud in its upper part and rain below it at later times; the environment is stably
// stratified, sheared and moist near the ground.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "zelrun.hpp"

namespace zelrun {

namespace {

constexpr float model_top_km = 18.0f;
constexpr float bubble_depth_km = 1.2f;

// Distance from the bubble's centre in units of its radius, and the bubble's strength there
// (1 at the centre, falling smoothly to 0 at the edge).
struct bubble {
  float radius_km;
  float centre_z_km;

  float distance(float x, float y, float z) const {
    const float h = std::sqrt(x * x + y * y) / radius_km;
    const float v = (z - centre_z_km) / bubble_depth_km;
    return std::sqrt(h * h + v * v);
  }
  static float strength(float r) {
    if (r >= 1.0f) return 0.0f;
    const float c = std::cos(std::numbers::pi_v<float> / 2.0f * r);
    return c * c;
  }
  // Weak sinking in a shell around the bubble.
  static float shell(float r) {
    return (r > 1.0f && r < 2.0f) ? std::sin(std::numbers::pi_v<float> * (r - 1.0f)) : 0.0f;
  }
};

bubble bubble_at(const grid &g, int time) {
  const float width =
      std::min(g.dx * static_cast<float>(g.x.size()), g.dy * static_cast<float>(g.y.size()));
  return {std::max(0.15f * width, 2.0f * std::max(g.dx, g.dy)),
          1.4f + 0.8f * static_cast<float>(time)};
}

float base_theta(float z) { return z < 12.0f ? 300.0f + 4.0f * z : 348.0f + 20.0f * (z - 12.0f); }
float base_vapour(float z) { return 0.016f * std::exp(-z / 2.6f); }

// What a value depends on: the bubble's strength b and shell s at the point (for a 2-D variable,
// b is its footprint on the ground), the height, the position and the output time.
struct point {
  float b, s, z, x, y, t;
};
using value_fn = float (*)(const point &);

struct known_variable {
  variable v;
  value_fn value;
};

const known_variable known_variables[] = {
    {{"rain", false, "mm", "accumulated surface rain"},
     [](const point &p) { return 1.5f * p.t * p.b; }},
    {{"psfc", false, "hPa", "surface pressure"},
     [](const point &p) { return 1000.0f - 0.8f * p.t * p.b + 0.001f * (p.x - p.y); }},
    {{"tsk", false, "K", "skin temperature"},
     [](const point &p) { return 300.5f - 1.5f * p.t * p.b; }},
    {{"th", true, "K", "potential temperature"},
     [](const point &p) { return base_theta(p.z) + (2.0f + 0.5f * p.t) * p.b; }},
    {{"w", true, "m/s", "vertical velocity"},
     [](const point &p) { return (2.0f + 4.0f * p.t) * (p.b - 0.15f * p.s); }},
    {{"qv", true, "kg/kg", "water vapour mixing ratio"},
     [](const point &p) { return base_vapour(p.z) * (1.0f + 0.15f * p.b); }},
    {{"u", true, "m/s", "x wind component"},
     [](const point &p) { return 8.0f * std::tanh(p.z / 3.0f) - 4.0f + 0.02f * p.y; }},
    {{"v", true, "m/s", "y wind component"},
     [](const point &p) { return 2.0f * std::cos(p.z / 4.0f) + 0.01f * p.x; }},
    {{"qc", true, "kg/kg", "cloud water mixing ratio"},
     [](const point &p) { return p.z > 1.0f ? 1.5e-3f * std::max(0.0f, p.b - 0.2f) : 0.0f; }},
    {{"qr", true, "kg/kg", "rain water mixing ratio"},
     [](const point &p) { return 8.0e-4f * p.t * std::max(0.0f, p.b - 0.4f); }},
    {{"pp", true, "Pa", "pressure perturbation"}, [](const point &p) { return -60.0f * p.b; }},
};

value_fn value_of(const variable &v) {
  for (const known_variable &k : known_variables) {
    if (std::string_view(k.v.name) == v.name) return k.value;
  }
  return [](const point &) { return 0.0f; };
}

}  // namespace

int max_vars3d() {
  return static_cast<int>(std::count_if(std::begin(known_variables), std::end(known_variables),
                                        [](const known_variable &k) { return k.v.levels; }));
}

std::vector<variable> variables_of(const settings &s) {
  std::vector<variable> vars;
  int n3d = 0;
  for (const known_variable &k : known_variables) {
    if (!k.v.levels || n3d++ < s.vars3d) vars.push_back(k.v);
  }
  return vars;
}

grid make_grid(const settings &s) {
  grid g;
  g.dx = 1.0f;
  g.dy = 1.0f;
  g.x0 = -0.5f * static_cast<float>(s.nx - 1) * g.dx;
  g.y0 = -0.5f * static_cast<float>(s.ny - 1) * g.dy;
  for (int i = 0; i < s.nx; ++i) g.x.push_back(g.x0 + static_cast<float>(i) * g.dx);
  for (int j = 0; j < s.ny; ++j) g.y.push_back(g.y0 + static_cast<float>(j) * g.dy);
  // Levels close together near the ground and wider apart aloft.
  for (int k = 0; k < s.nz; ++k) {
    const float f = (static_cast<float>(k) + 0.5f) / static_cast<float>(s.nz);
    g.z.push_back(model_top_km * (0.3f * f + 0.7f * f * f));
  }
  return g;
}

void fill_record(const variable &v, const grid &g, int level, int time,
                 std::vector<float> &record) {
  const std::size_t nx = g.x.size();
  record.resize(nx * g.y.size());
  const bubble b = bubble_at(g, time);
  const value_fn value = value_of(v);
  point p{};
  p.t = static_cast<float>(time);
  p.z = v.levels ? g.z[static_cast<std::size_t>(level)] : 0.0f;
  for (std::size_t j = 0; j < g.y.size(); ++j) {
    p.y = g.y[j];
    float *row = record.data() + j * nx;
    for (std::size_t i = 0; i < nx; ++i) {
      p.x = g.x[i];
      if (v.levels) {
        const float r = b.distance(p.x, p.y, p.z);
        p.b = bubble::strength(r);
        p.s = bubble::shell(r);
      } else {
        p.b = bubble::strength(std::sqrt(p.x * p.x + p.y * p.y) / b.radius_km);
      }
      row[i] = value(p);
    }
  }
}

}  // namespace zelrun
