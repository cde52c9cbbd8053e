/*
 * Decodes a PNG screenshot with gdk-pixbuf, takes the most common colour of its middle rows as the
 * background, and marks every pixel far enough from it as ink. It records each column's topmost
 * and bottommost ink row, then joins inked columns into runs that break at gaps of at least
 * min_gap empty columns. The union of all runs becomes the overall ink box, and describe turns the
 * runs into text for failure messages.
 */
#include "screenshot_layout.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace velloquent::testing {

namespace {

// How far (sum over the three channels) a pixel must be from the background to count as ink.
constexpr int kInkDistance = 90;
// Corners outside a rounded body are not the background of the content; the most common colour is
// taken from the middle band of rows only.
constexpr double kBandFrom = 0.25;
constexpr double kBandTo = 0.75;

// The ordering lets colours serve as std::map keys for counting.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

}  // namespace

std::expected<Layout, std::string> layout_of(const std::string& png, int min_gap, int corner) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // The close gets the error slot only when the write succeeded, so an error the write already set
  // is not overwritten.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    std::string message = error ? error->message : "cannot decode";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected("PNG: " + message);
  }
  // The pixbuf belongs to the loader, so the loader is released only after the last pixel read.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  Layout out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return Rgb{p[0], p[1], p[2]};
  };

  std::map<Rgb, int> counts;
  // For a height of 100 this counts rows 25 to 74.
  for (int y = static_cast<int>(out.height * kBandFrom); y < static_cast<int>(out.height * kBandTo); ++y) {
    for (int x = 0; x < out.width; ++x) ++counts[at(x, y)];
  }
  Rgb background;
  int most = -1;
  // The map iterates in colour order and a tie needs a strictly greater count to win, so the
  // smallest colour among equals becomes the background.
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      most = n;
      background = colour;
    }
  }
  out.background_luminance = 0.2126 * background.r + 0.7152 * background.g + 0.0722 * background.b;

  // Each column starts with top at the height and bottom at 0, so a bottom still at 0 later means
  // the column holds no ink.
  std::vector<int> top(static_cast<std::size_t>(out.width), out.height);
  std::vector<int> bottom(static_cast<std::size_t>(out.width), 0);
  const auto in_corner = [&](int x, int y) {
    // With corner 8 on a 100x100 image, a pixel is skipped only when x < 8 or x >= 92 and also y <
    // 8 or y >= 92.
    return (x < corner || x >= out.width - corner) && (y < corner || y >= out.height - corner);
  };
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      if (in_corner(x, y)) continue;
      const Rgb c = at(x, y);
      // On a white background, (200,220,230) is 55+35+25 = 115 away, which counts as ink.
      const int distance = std::abs(c.r - background.r) + std::abs(c.g - background.g) + std::abs(c.b - background.b);
      if (distance < kInkDistance) continue;
      top[static_cast<std::size_t>(x)] = std::min(top[static_cast<std::size_t>(x)], y);
      bottom[static_cast<std::size_t>(x)] = std::max(bottom[static_cast<std::size_t>(x)], y + 1);
    }
  }
  g_object_unref(loader);

  int gap = 0;
  for (int x = 0; x < out.width; ++x) {
    const bool inked = bottom[static_cast<std::size_t>(x)] > 0;
    if (!inked) {
      ++gap;
      continue;
    }
    // With min_gap 2, inked columns 0 to 2, empty column 3 and inked column 4 form a single run
    // from 0 to 5.
    if (out.columns.empty() || gap >= min_gap) {
      out.columns.push_back(InkBox{x, top[static_cast<std::size_t>(x)], x + 1, bottom[static_cast<std::size_t>(x)]});
    } else {
      InkBox& run = out.columns.back();
      run.right = x + 1;
      run.top = std::min(run.top, top[static_cast<std::size_t>(x)]);
      run.bottom = std::max(run.bottom, bottom[static_cast<std::size_t>(x)]);
    }
    gap = 0;
  }
  if (!out.columns.empty()) {
    // The runs are ordered left to right, so the left edge comes from the first run and the right
    // edge from the last.
    out.ink = out.columns.front();
    for (const auto& run : out.columns) {
      out.ink.right = run.right;
      out.ink.top = std::min(out.ink.top, run.top);
      out.ink.bottom = std::max(out.ink.bottom, run.bottom);
    }
  }
  return out;
}

std::string describe(const Layout& layout) {
  std::ostringstream s;
  s << layout.width << "x" << layout.height << " background " << layout.background_luminance << ", runs:";
  for (const auto& run : layout.columns) {
    s << " [" << run.left << "-" << run.right << " x " << run.top << "-" << run.bottom << "]";
  }
  return s.str();
}

}  // namespace velloquent::testing
