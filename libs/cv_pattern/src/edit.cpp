// Chart edits: recolouring a thread, mirrors and quarter turns. Each keeps a chart that
// make_pattern made as it checked it.

#include <algorithm>
#include <limits>

#include "cv/chart_alphabet.hpp"
#include "cv/equivalents.hpp"
#include "cv/palette.hpp"
#include "cv/pattern.hpp"

namespace cv {

namespace {

bool cell_count_matches(const Pattern& p) {
  return static_cast<std::uint64_t>(p.cells.size()) == static_cast<std::uint64_t>(p.width) * p.height;
}

char32_t first_free_symbol(const std::vector<PatternThread>& palette) {
  for (char32_t s : kChartAlphabet) {
    const bool used =
        std::any_of(palette.begin(), palette.end(), [s](const PatternThread& t) { return t.symbol == s; });
    if (!used) return s;
  }
  return kNoSymbol;
}

}  // namespace

bool Pattern::recolor(std::string_view from_code, std::string_view to_code) {
  if (palette.empty() || !cell_count_matches(*this)) return false;
  auto find = [this](std::string_view code) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < palette.size(); ++i) {
      if (palette[i].code == code) return i;
    }
    return std::nullopt;
  };
  const auto f = find(from_code);
  if (!f) return false;
  std::optional<std::size_t> t = find(to_code);
  if (!t) {
    // Palette positions are 16-bit cell values: a chart holding 32768 threads takes no more.
    if (palette.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) return false;
    const std::vector<ThreadColor> cat = runtime_for_brand(brand);
    const auto it = std::find_if(cat.begin(), cat.end(), [&](const ThreadColor& c) { return c.code == to_code; });
    if (it == cat.end()) return false;
    PatternThread added;
    added.code = it->code;
    added.name = it->name;
    added.rgb = it->rgb;
    added.oklab = it->oklab;
    added.symbol = first_free_symbol(palette);
    added.stitch_count = 0;
    added.equivalents = equivalents_owned(brand, to_code);
    palette.push_back(std::move(added));
    t = palette.size() - 1;
  }
  if (*t == *f) return true;
  // A palette read from a file may be longer than a cell can address: a thread beyond position
  // 32767 cannot take over cells, and no cell can hold one to give up.
  constexpr std::size_t kLastCellValue = static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max());
  if (*t > kLastCellValue) return false;
  std::uint64_t moved = 0;
  if (*f <= kLastCellValue) {
    const auto from = static_cast<std::int16_t>(*f), to = static_cast<std::int16_t>(*t);
    for (std::int16_t& c : cells) {
      if (c == from) {
        c = to;
        ++moved;
      }
    }
  }
  const std::uint64_t sum = static_cast<std::uint64_t>(palette[*t].stitch_count) + moved;
  palette[*t].stitch_count =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  palette[*f].stitch_count = 0;
  return true;
}

bool Pattern::transform(std::string_view op) {
  enum class Op { FlipH, FlipV, Rotate180, RotateCw, RotateCcw };
  Op o;
  if (op == "flip_h") {
    o = Op::FlipH;
  } else if (op == "flip_v") {
    o = Op::FlipV;
  } else if (op == "rotate_180") {
    o = Op::Rotate180;
  } else if (op == "rotate_cw") {
    o = Op::RotateCw;
  } else if (op == "rotate_ccw") {
    o = Op::RotateCcw;
  } else {
    return false;
  }
  // A chart read from a file may hold more or fewer cells than its size says: refused, unchanged.
  if (!cell_count_matches(*this)) return false;

  const std::size_t w = width, h = height;
  const bool quarter = o == Op::RotateCw || o == Op::RotateCcw;
  const std::size_t nw = quarter ? h : w;
  std::vector<std::int16_t> out(cells.size());
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t nx = x, ny = y;
      switch (o) {
        case Op::FlipH: nx = w - 1 - x; break;
        case Op::FlipV: ny = h - 1 - y; break;
        case Op::Rotate180:
          nx = w - 1 - x;
          ny = h - 1 - y;
          break;
        case Op::RotateCw:
          nx = h - 1 - y;
          ny = x;
          break;
        case Op::RotateCcw:
          nx = y;
          ny = w - 1 - x;
          break;
      }
      out[ny * nw + nx] = cells[y * w + x];
    }
  }
  cells = std::move(out);
  if (quarter) std::swap(width, height);
  return true;
}

}  // namespace cv
