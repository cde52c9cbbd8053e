// Screenshots compared on layout, not pixels: a PNG is reduced to its "ink" (pixels that stand out
// from the background colour, the most common one) and to the runs of inked columns, so a test can
// check where things are drawn and how many there are, whatever the fonts and antialiasing.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velloquent::testing {

struct InkBox {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  double centre_x() const { return (left + right) / 2.0; }
  double centre_y() const { return (top + bottom) / 2.0; }
};

struct Layout {
  int width = 0;
  int height = 0;
  double background_luminance = 0;  // 0 (black) to 255 (white)
  // Runs of columns holding ink, separated by at least the gap given to layout_of, left to right;
  // each with the rows its ink covers.
  std::vector<InkBox> columns;
  // Everything inked together.
  InkBox ink;
  bool empty() const { return columns.empty(); }
};

// Decodes png and finds its ink; min_gap is the number of empty columns that separate two runs.
// Pixels in the four corner squares of side corner (a rounded body's transparent corners) are
// left out.
std::expected<Layout, std::string> layout_of(const std::string& png, int min_gap = 1, int corner = 0);

// The runs as text, for failure messages.
std::string describe(const Layout& layout);

}  // namespace velloquent::testing
