#pragma once
// The chart's key as the legend and the stitch-check sheet print it: the threads stitched on the
// chart, each named in every brand by that brand's own code, the backstitch and French-knot
// sections, and how their lines fall onto pages.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cv/pdf.hpp"

namespace cv::pdf_pages {

// One printed thread.
struct KeyThread {
  std::size_t index = 0;  // palette position: its mark and its colour
  // Its code in each brand, in the order of kBrands: its own code in its own brand, else its
  // equivalent in that brand, else "—".
  std::array<std::string, 3> codes;
  // The code in that brand stands for another printed thread as well.
  std::array<bool, 3> shared{};
  // Its name as the chart's brand sells it: a thread of another brand is named by the chart
  // brand's catalogue for its equivalent there.
  std::string name;
  bool crossed = false;         // a cell or its stitch count says it has cross stitches
  double backstitch_cells = 0;  // total length of its backstitches, in cell widths
  std::size_t backstitches = 0;
  std::uint64_t knots = 0;
};

struct PrintedKey {
  std::vector<KeyThread> threads;  // palette order; threads without any stitch are left out
  // Positions in `threads` of the threads of each section.
  std::vector<std::size_t> crossed, backstitched, knotted;
};

PrintedKey printed_key(const Pattern& pattern, const ChartOverlays& overlays);

enum class KeySection : std::uint8_t { Threads, Backstitch, Knots };

// One line of a legend or stitch-check page: a section's heading, its header row, one of its
// rows, or the line naming the strands; `y` is its baseline.
struct KeyLine {
  enum class Kind : std::uint8_t { Heading, Header, Row, Strands };
  Kind kind = Kind::Row;
  KeySection section = KeySection::Threads;
  std::size_t item = 0;  // Row: the position in `threads`
  double y = 0;
};

using KeyPage = std::vector<KeyLine>;

// Where the lines go: the thread table's header row at H − 50 and its rows from `first_row`
// below it, `step` apart; the strands line after the thread rows; each section after that with
// its heading, header row and rows, kept together with its first row. No line goes below 25 mm:
// the key continues on a further page, a section there under its heading and header again.
// Without sections and strands these are the thread rows exactly as the legend always set them.
std::vector<KeyPage> lay_out_key(const PrintedKey& key, bool strands_line, double H, double first_row, double step);

inline constexpr double kLegendFirstRow = 5, kLegendStep = 6;
inline constexpr double kCheckFirstRow = 6, kCheckStep = 7;

}  // namespace cv::pdf_pages
