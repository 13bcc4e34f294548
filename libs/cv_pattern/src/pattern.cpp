// The one checked way to make a chart.

#include "cv/pattern.hpp"

#include <string>

namespace cv {

// Joins the chart's name and the fault text with one space, so the fault "has 0 cells, expected …"
// for the name "chart" reads "chart has 0 cells, expected …".
std::string describe(const PatternFault& fault, std::string_view chart_name) {
  std::string out(chart_name);
  out += ' ';
  out += fault.text;
  return out;
}

// The checks run in this order: first the cell count against width × height, then each cell in
// turn. The first failure ends the call and names its cause. Stitch counts, codes and symbols pass
// unchecked. The product is taken in 64 bits, so 65536 × 65536 gives 4294967296 instead of
// wrapping to 0.
Result<Pattern, PatternFault> make_pattern(std::uint32_t width, std::uint32_t height, std::vector<std::int16_t> cells,
                                           std::vector<PatternThread> palette, Brand brand) {
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height;
  if (cells.size() != expected) {
    return err(PatternFault{"has " + std::to_string(cells.size()) + " cells, expected " + std::to_string(width) +
                            " × " + std::to_string(height) + " = " + std::to_string(expected)});
  }
  const std::size_t n = palette.size();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::int16_t c = cells[i];
    // A cell may hold only -1 (no stitch) or a position below the palette size. With an empty
    // palette, -1 is the only value that passes.
    if (c == -1 || (c >= 0 && static_cast<std::size_t>(c) < n)) continue;
    return err(PatternFault{"cell " + std::to_string(i) + " holds " + std::to_string(c) +
                            ", which is neither -1 nor a palette position (palette of " + std::to_string(n) + ")"});
  }
  Pattern p;
  p.width = width;
  p.height = height;
  p.cells = std::move(cells);
  p.palette = std::move(palette);
  p.brand = brand;
  return p;
}

}  // namespace cv
