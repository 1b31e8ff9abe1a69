// A PNG read back through cairo, for checks on pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The text of the PNG's iTXt chunk with this keyword (uncompressed, as k4gplot writes it), or
// nothing when the file has none.
inline std::string png_text(const std::string &path, const std::string &keyword) {
  std::ifstream in(path, std::ios::binary);
  const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<std::uint32_t>(uint8_t(png[i])); };
    const size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (at + 12 + length > png.size()) break;
    const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    // keyword, 0, compression flag, method, language and its 0, translated keyword and its 0
    if (type == "iTXt" && data.compare(0, keyword.size() + 1, keyword + '\0') == 0 &&
        data.size() >= keyword.size() + 5) {
      return data.substr(keyword.size() + 5);
    }
    at += 12 + length;
  }
  return {};
}

}  // namespace plot_test
