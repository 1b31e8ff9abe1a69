// A PNG read back through cairo, for checks on pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace plot_test {

struct colour {
  int r, g, b;
  bool operator==(const colour &) const = default;
  // Relative luminance (linear in the stored values), enough to order a map's colours.
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
  bool near(const colour &o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
           std::abs(b - o.b) <= tolerance;
  }
};

class png_image {
 public:
  explicit png_image(const std::string &path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  // From PNG bytes in memory.
  explicit png_image(cairo_surface_t *surface) : surface_(surface) {}
  ~png_image() { cairo_surface_destroy(surface_); }
  png_image(const png_image &) = delete;
  png_image &operator=(const png_image &) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  colour at(double x, double y) const {
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (!ok() || xi < 0 || yi < 0 || xi >= width() || yi >= height()) return {-1, -1, -1};
    cairo_surface_flush(surface_);
    const unsigned char *row =
        cairo_image_surface_get_data(surface_) + yi * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel;
    __builtin_memcpy(&pixel, row + 4 * xi, 4);
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
  }

 private:
  cairo_surface_t *surface_;
};

}  // namespace plot_test
