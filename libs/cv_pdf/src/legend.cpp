// The thread legend and the stitch-check sheet. Both list every thread stitched on the chart,
// each code under its own brand, then the key's backstitch and French-knot sections; when a page
// is full the list continues on a further page with the same title, note and header row.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "key.hpp"
#include "pages.hpp"
#include "cv/palette.hpp"
#include "cv/utf8.hpp"

namespace cv::pdf_pages {

namespace {

// Keeps the order of kBrands, which fixes the order of the other brands' columns.
std::vector<Brand> other_brands(Brand own) {
  std::vector<Brand> out;
  for (Brand b : kBrands) {
    if (b != own) out.push_back(b);
  }
  return out;
}

// The code columns of the brands other than the chart's (one each, in brand order) share the width
// between the name column and the stitch count equally; x of a column's left edge, in mm.
constexpr double kOtherCodesLeft = 110;
constexpr double kOtherCodesWidth = 56;
// With two other brands each column is 28 mm wide, so their left edges fall at 110 and 138 mm.
double other_code_x(std::size_t column, std::size_t columns) {
  return kOtherCodesLeft + static_cast<double>(column) * (kOtherCodesWidth / static_cast<double>(columns));
}

// Only ASCII letters change; the bytes of a UTF-8 sequence pass through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Counts code points, not bytes. A longer name is cut to 23 of them plus an ellipsis, so the
// result is 24 characters at most.
std::string short_name(const std::string& name) {
  const std::u32string chars = utf8::decode_replacing(name);
  if (chars.size() <= 24) return name;
  return utf8::encode(chars.substr(0, 23)) + "\xE2\x80\xA6";  // …
}

std::string skeins(std::uint32_t stitches, std::uint32_t fabric_count) {
  // 1800 stitches per skein at 14 count, scaled inversely by the count: 900 at 28. A count of 0 is
  // taken as 1 to avoid dividing by zero.
  const float per_skein = 14.0f / static_cast<float>(std::max<std::uint32_t>(fabric_count, 1)) * 1800.0f;
  const float v = std::max(static_cast<float>(stitches) / per_skein, 0.0f);
  char buf[64];
  // For example, 2700 stitches on 14 count gives "1.50".
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// Layer names: "Legend", "Legend 2", "Legend 3", …
std::string layer_name(std::string_view base, std::size_t index) {
  // The first page carries the bare name; later pages are numbered from 2.
  return index == 0 ? std::string(base) : std::string(base) + " " + std::to_string(index + 1);
}

// The mark for a brand with no code. printed_key compares against it, so it never counts as a
// shared code.
constexpr std::string_view kNone = "\xE2\x80\x94";  // —

// The enum's value is used directly as the index into KeyThread::codes and shared.
std::size_t brand_column(Brand b) { return static_cast<std::size_t>(b); }

// Adds a page for each laid-out page (layer "Legend", "Legend 2", …) and has `draw` fill it.
template <class Draw>
void paged(Ctx& ctx, std::string_view base, const std::vector<KeyPage>& pages, Draw draw) {
  for (std::size_t index = 0; index < pages.size(); ++index) {
    // The number is advanced before the page is drawn, so the footer shows this page's own number.
    ++ctx.page_number;
    pdf::Layer layer = pdf::add_page(ctx.doc, ctx.W, ctx.H, layer_name(base, index));
    draw(layer, pages[index]);
    if (ctx.options.include_page_numbers) {
      draw_page_footer(layer, ctx.page_number, ctx.total_pages, ctx.options.paper, ctx.fonts.regular);
    }
  }
}

// Only exactly 1 takes the singular.
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The cross-stitch count is always named; the backstitch and knot counts appear only when those
// sections have threads.
std::string strands_line(const PrintedKey& key, const StrandCounts& s) {
  std::string line = "Strands: " + std::to_string(s.cross) + " for cross stitches";
  if (!key.backstitched.empty()) line += " \xC2\xB7 " + std::to_string(s.backstitch) + " for backstitch";
  if (!key.knotted.empty()) line += " \xC2\xB7 " + std::to_string(s.knot) + " for French knots";
  return line;
}

std::string section_heading(KeySection section, const std::optional<StrandCounts>& s) {
  if (section == KeySection::Backstitch) {
    // The strand count is added only when strand counts were given.
    return s ? "Backstitch \xC2\xB7 " + plural(s->backstitch, "strand", "strands") : "Backstitch";
  }
  return s ? "French knots \xC2\xB7 " + plural(s->knot, "strand", "strands") : "French knots";
}

std::string length_cm(double cells, std::uint32_t fabric_count) {
  char buf[64];
  // Each cell is 1/count inch, so 28 cells on 14 count give 28 × 2.54 / 14 = 5.08, printed "5.1
  // cm".
  std::snprintf(buf, sizeof buf, "%.1f cm", cells * 2.54 / std::max<std::uint32_t>(fabric_count, 1));
  return buf;
}

// The samples of the key: a backstitch line and a French knot in the thread's colour, beside the
// row's baseline y.
void draw_line_sample(pdf::Layer layer, const PatternThread& t, double x0, double x1, double y) {
  // On a chip of cloth colour, so that a pale thread's line shows too.
  pdf::set_fill_color(layer, {0.93f, 0.91f, 0.86f});
  // The chip reaches 0.5 mm beyond each end of the line and is centred on the line's height, y +
  // 1.6.
  pdf::fill_rect(layer, {x0 - 0.5, y + 0.1}, {x1 + 0.5, y + 3.1});
  pdf::set_outline_color(layer, thread_color(t.rgb));
  pdf::set_outline_thickness(layer, 1.2);
  const pdf::Point line[2] = {{x0, y + 1.6}, {x1, y + 1.6}};
  pdf::add_line(layer, line, false);
}

void draw_knot_sample(pdf::Layer layer, const PatternThread& t, double cx, double y) {
  pdf::set_fill_color(layer, thread_color(t.rgb));
  constexpr double kRadius = 1.4;
  pdf::Point ring[8];
  for (int k = 0; k < 8; ++k) {
    // Eight corners 45° apart form an octagon of radius 1.4 mm, centred at the same height as the
    // backstitch sample's line.
    const double a = k * 3.14159265358979323846 / 4;
    ring[k] = {cx + kRadius * std::cos(a), y + 1.6 + kRadius * std::sin(a)};
  }
  pdf::add_polygon(layer, ring);
  // A fine edge keeps a pale knot in sight on the paper.
  pdf::set_outline_color(layer, {0.45f, 0.4f, 0.35f});
  pdf::set_outline_thickness(layer, 0.3);
  pdf::add_line(layer, ring, true);
}

// A code with the small mark of a thread that stands for more than one printed thread.
void draw_code(Ctx& ctx, pdf::Layer layer, const KeyThread& k, std::size_t column, double x, double y) {
  const std::string& code = k.codes[column];
  pdf::draw_text(layer, code, 10, x, y, ctx.fonts.symbol);
  if (k.shared[column]) {
    // text_width_pt answers in points, so it is divided by kPointsPerMm. The asterisk then sits
    // 0.2 mm after the code, raised 1.6 mm.
    const double w = pdf::text_width_pt(ctx.doc, ctx.fonts.symbol, code, 10) / pdf::kPointsPerMm;
    pdf::draw_text(layer, "*", 7, x + w + 0.2, y + 1.6, ctx.fonts.symbol);
  }
}

// Under a page whose rows carry the mark, in the given columns, the line that explains it.
void draw_shared_note(Ctx& ctx, pdf::Layer layer, const PrintedKey& key, const KeyPage& page,
                      std::span<const std::size_t> columns) {
  // Only rows on this page are checked, and only in the given columns: the legend passes all three
  // brands, the check sheet only the chart's own.
  const bool marked = std::any_of(page.begin(), page.end(), [&](const KeyLine& l) {
    if (l.kind != KeyLine::Kind::Row) return false;
    const KeyThread& k = key.threads[l.item];
    return std::any_of(columns.begin(), columns.end(), [&](std::size_t c) { return k.shared[c]; });
  });
  if (!marked) return;
  pdf::set_fill_color(layer, kTextColor);
  // Set at 17 mm, below the 25 mm floor that lay_out_key keeps rows above, so it cannot overlap a
  // row.
  pdf::draw_text(layer,
                 "* One thread of that brand stands for two or more threads of this chart: bought in that brand, "
                 "they stitch in the same colour.",
                 8, 20, 17, ctx.fonts.regular);
}

}  // namespace

PrintedKey printed_key(const Pattern& p, const ChartOverlays& overlays) {
  const std::size_t n = p.palette.size();
  std::vector<KeyThread> all(n);
  std::vector<char> in_cells(n, 0);
  // Cell values that are negative or beyond the palette are ignored.
  for (const std::int16_t v : p.cells) {
    if (v >= 0 && static_cast<std::size_t>(v) < n) in_cells[static_cast<std::size_t>(v)] = 1;
  }
  for (const ChartBackstitch& b : overlays.backstitches) {
    // A backstitch or knot whose thread index lies outside the palette is skipped.
    if (b.thread_index >= n) continue;
    KeyThread& k = all[b.thread_index];
    ++k.backstitches;
    // Straight length in cell widths: from (0,0) to (3,4) counts 5.
    k.backstitch_cells += std::hypot(static_cast<double>(b.b.x) - b.a.x, static_cast<double>(b.b.y) - b.a.y);
  }
  for (const ChartFrenchKnot& f : overlays.french_knots) {
    if (f.thread_index < n) ++all[f.thread_index].knots;
  }

  PrintedKey key;
  for (std::size_t i = 0; i < n; ++i) {
    const PatternThread& t = p.palette[i];
    KeyThread& k = all[i];
    // A thread counts as crossed by its stitch count or by appearing in any cell, whichever is
    // set.
    k.crossed = t.stitch_count > 0 || in_cells[i];
    // Threads with no stitch of any kind are dropped, so positions in key.threads differ from
    // palette positions; k.index keeps the palette one.
    if (!k.crossed && k.backstitches == 0 && k.knots == 0) continue;
    k.index = i;
    const BrandedCode own = branded_code(p.brand, t.code);
    for (Brand b : kBrands) {
      std::string& code = k.codes[brand_column(b)];
      // branded_code may place the thread's code in a brand other than the chart's, so it fills
      // that column and the chart's column takes an equivalent.
      if (b == own.brand) {
        code = own.code;
      } else {
        code = kNone;
        for (const EquivalentOwned& e : t.equivalents) {
          // Equivalents are matched to a brand by comparing against its display name.
          if (e.brand == brand_display_name(b)) {
            code = e.code;
            break;
          }
        }
      }
    }
    k.name = t.name;
    if (own.brand != p.brand) {
      // If the catalogue has no row for that code, the palette's name is kept.
      if (const StaticThreadColor* row = find_in_catalogue(p.brand, k.codes[brand_column(p.brand)])) k.name = row->name;
    }
    // The position the thread is about to take, recorded in each section it belongs to.
    const std::size_t at = key.threads.size();
    if (k.crossed) key.crossed.push_back(at);
    if (k.backstitches > 0) key.backstitched.push_back(at);
    if (k.knots > 0) key.knotted.push_back(at);
    key.threads.push_back(std::move(k));
  }
  for (std::size_t c = 0; c < kBrands.size(); ++c) {
    std::map<std::string_view, std::size_t> uses;
    for (const KeyThread& k : key.threads) {
      // The string_view keys point into key.threads, which this loop does not change. Two threads
      // both coded "310" in a column make both of them shared there.
      if (k.codes[c] != kNone) ++uses[k.codes[c]];
    }
    for (KeyThread& k : key.threads) k.shared[c] = k.codes[c] != kNone && uses[k.codes[c]] > 1;
  }
  return key;
}

std::vector<KeyPage> lay_out_key(const PrintedKey& key, bool strands, double H, double first_row, double step) {
  constexpr double kBottom = 25;
  const double header_y = H - 50;
  std::vector<KeyPage> pages(1);
  double y = header_y;
  // y always follows the last line placed; later positions are measured from it.
  auto add = [&](KeyLine::Kind kind, KeySection section, std::size_t item, double at) {
    pages.back().push_back(KeyLine{kind, section, item, at});
    y = at;
  };
  auto new_page = [&] {
    pages.emplace_back();
    y = header_y;
  };

  // The thread rows at the positions the legend always gave them, counted from each page's first.
  add(KeyLine::Kind::Header, KeySection::Threads, 0, header_y);
  std::size_t on_page = 0;
  for (const std::size_t item : key.crossed) {
    // Thread rows follow from their count on the page, not from y. With H = 297, first_row 5 and
    // step 6, row k sits at 242 − 6k, so the page holds rows 0 to 36 (down to 26 mm) and row 37
    // opens a new page.
    double at = H - (50 + first_row) - step * static_cast<double>(on_page);
    if (at < kBottom) {
      new_page();
      add(KeyLine::Kind::Header, KeySection::Threads, 0, header_y);
      on_page = 0;
      at = H - (50 + first_row);
    }
    add(KeyLine::Kind::Row, KeySection::Threads, item, at);
    ++on_page;
  }
  if (strands) {
    // step + 2 below the last line; if that falls below the floor, the line goes alone to the top
    // of a new page, without a header.
    double at = y - step - 2;
    if (at < kBottom) {
      new_page();
      at = header_y;
    }
    add(KeyLine::Kind::Strands, KeySection::Threads, 0, at);
  }
  auto section = [&](KeySection which, const std::vector<std::size_t>& items) {
    if (items.empty()) return;
    // The heading, its header row and its first row stay together.
    auto open = [&](double heading_y) {
      // There must be room for the heading, the header 6 mm under it and the first row first_row
      // under that; otherwise the section starts a new page.
      if (heading_y - 6 - first_row < kBottom) {
        new_page();
        heading_y = header_y;
      }
      add(KeyLine::Kind::Heading, which, 0, heading_y);
      add(KeyLine::Kind::Header, which, 0, heading_y - 6);
    };
    // On an empty page it starts at the header's height; otherwise step + 4 below the last line
    // placed.
    open(pages.back().empty() ? header_y : y - step - 4);
    bool first = true;
    for (const std::size_t item : items) {
      // The first row sits first_row below the header and the rest step apart; a section that runs
      // over repeats its heading and header on the new page.
      double at = first ? y - first_row : y - step;
      if (at < kBottom) {
        new_page();
        open(header_y);
        at = y - first_row;
      }
      add(KeyLine::Kind::Row, which, item, at);
      first = false;
    }
  };
  // Backstitch always comes before French knots.
  section(KeySection::Backstitch, key.backstitched);
  section(KeySection::Knots, key.knotted);
  return pages;
}

namespace {

// The lines of the key that both sheets set alike: a section's heading and the strands line.
// Answers whether `line` was one of them.
bool draw_shared_line(Ctx& ctx, pdf::Layer layer, const PrintedKey& key, const KeyLine& line) {
  if (line.kind != KeyLine::Kind::Heading && line.kind != KeyLine::Kind::Strands) return false;
  pdf::set_fill_color(layer, kTextColor);
  if (line.kind == KeyLine::Kind::Heading) {
    pdf::draw_text(layer, section_heading(line.section, ctx.options.strands), 11, 20, line.y, ctx.fonts.bold);
  } else {
    // Dereferencing is sound only because a Strands line exists only when both callers passed
    // strands.has_value() to lay_out_key.
    pdf::draw_text(layer, strands_line(key, *ctx.options.strands), 9, 20, line.y, ctx.fonts.regular);
  }
  return true;
}

// A section row's figure: the length of backstitch, or the number of knots.
std::string section_amount(const KeyThread& k, KeySection section, std::uint32_t fabric_count) {
  return section == KeySection::Backstitch ? length_cm(k.backstitch_cells, fabric_count) : std::to_string(k.knots);
}

// The columns of the brands other than the chart's, in brand order.
std::vector<std::size_t> other_columns(Brand own) {
  std::vector<std::size_t> out;
  for (Brand b : other_brands(own)) out.push_back(brand_column(b));
  return out;
}

}  // namespace

void draw_legend_pages(Ctx& ctx) {
  // ctx.key must be set before this is called.
  const PrintedKey& key = *ctx.key;
  const Fonts& f = ctx.fonts;
  const double H = ctx.H;
  const Pattern& p = ctx.pattern;
  const std::vector<Brand> others = other_brands(p.brand);
  const std::size_t own = brand_column(p.brand);
  const std::vector<std::size_t> other_cols = other_columns(p.brand);
  // The legend prints every brand's code, so its note checks all three columns.
  const std::size_t all_cols[] = {0, 1, 2};
  std::string others_joined;
  for (Brand b : others) {
    if (!others_joined.empty()) others_joined += " / ";
    others_joined += brand_display_name(b);
  }
  const auto pages = lay_out_key(key, ctx.options.strands.has_value(), H, kLegendFirstRow, kLegendStep);

  // Only the thread table has a skein column; the sections share the same layout without it.
  auto header_row = [&](pdf::Layer layer, std::string_view first, std::string_view last, bool skeins, double hy) {
    pdf::draw_text(layer, first, 9, 20, hy, f.bold);
    pdf::draw_text(layer, upper(brand_display_name(p.brand)), 9, 32, hy, f.bold);
    pdf::draw_text(layer, "NAME", 9, 60, hy, f.bold);
    for (std::size_t k = 0; k < others.size(); ++k)
      pdf::draw_text(layer, upper(brand_display_name(others[k])), 9, other_code_x(k, others.size()), hy, f.bold);
    pdf::draw_text(layer, last, 9, 165, hy, f.bold);
    if (skeins) pdf::draw_text(layer, "SKN.", 9, 185, hy, f.bold);
  };
  // Code, name and the other brands' codes of a row.
  auto names = [&](pdf::Layer layer, const KeyThread& k, double y) {
    draw_code(ctx, layer, k, own, 32, y);
    pdf::draw_text(layer, short_name(k.name), 10, 60, y, f.regular);
    for (std::size_t c = 0; c < other_cols.size(); ++c)
      draw_code(ctx, layer, k, other_cols[c], other_code_x(c, other_cols.size()), y);
  };

  paged(ctx, "Legend", pages, [&](pdf::Layer layer, const KeyPage& page) {
    pdf::draw_text(layer, "Thread legend", 20, 20, H - 30, f.bold);
    pdf::draw_text(layer,
                   others_joined + " codes are best-effort hue matches \xE2\x80\x94 confirm in store before buying.", 8,
                   20, H - 37, f.regular);
    for (const KeyLine& line : page) {
      if (draw_shared_line(ctx, layer, key, line)) continue;
      const double y = line.y;
      switch (line.kind) {
        case KeyLine::Kind::Heading:
        case KeyLine::Kind::Strands: break;  // drawn above
        case KeyLine::Kind::Header:
          if (line.section == KeySection::Threads) header_row(layer, "SYM", "ST.", true, y);
          else if (line.section == KeySection::Backstitch) header_row(layer, "LINE", "LENGTH", false, y);
          else header_row(layer, "KNOT", "KNOTS", false, y);
          break;
        case KeyLine::Kind::Row: {
          const KeyThread& k = key.threads[line.item];
          const PatternThread& t = p.palette[k.index];
          if (line.section == KeySection::Threads) {
            pdf::set_fill_color(layer, thread_color(t.rgb));
            // The colour swatch fills the gap between the code at 32 mm and the name at 60 mm.
            pdf::fill_rect(layer, {47, y - 0.5}, {56, y + 4});
            pdf::set_fill_color(layer, kTextColor);
            pdf::draw_text(layer, symbol_for(ctx.options.symbols, p.palette, k.index), 11, 20, y, f.symbol);
            names(layer, k, y);
            pdf::draw_text(layer, std::to_string(t.stitch_count), 10, 165, y, f.symbol);
            // The skein estimate uses the palette's stitch count, not whether the thread appears
            // in the cells.
            pdf::draw_text(layer, skeins(t.stitch_count, ctx.options.fabric_count), 10, 185, y, f.symbol);
          } else {
            if (line.section == KeySection::Backstitch) draw_line_sample(layer, t, 20, 29, y);
            else draw_knot_sample(layer, t, 24.5, y);
            pdf::set_fill_color(layer, kTextColor);
            names(layer, k, y);
            // Section rows put their length or knot count in the stitch-count column.
            pdf::draw_text(layer, section_amount(k, line.section, ctx.options.fabric_count), 10, 165, y, f.symbol);
          }
          break;
        }
      }
    }
    draw_shared_note(ctx, layer, key, page, all_cols);
  });
}

void draw_check_pages(Ctx& ctx) {
  const PrintedKey& key = *ctx.key;
  const Fonts& f = ctx.fonts;
  const double H = ctx.H;
  const Pattern& p = ctx.pattern;
  const std::string own(brand_display_name(p.brand));
  // A one-element array, so the own column can be passed as the span draw_shared_note takes.
  const std::size_t own_col[] = {brand_column(p.brand)};
  const auto pages = lay_out_key(key, ctx.options.strands.has_value(), H, kCheckFirstRow, kCheckStep);

  auto header_row = [&](pdf::Layer layer, std::string_view second, std::string_view last, double hy) {
    pdf::draw_text(layer, "DONE", 9, 20, hy, f.bold);
    pdf::draw_text(layer, second, 9, 35, hy, f.bold);
    pdf::draw_text(layer, upper(own), 9, 48, hy, f.bold);
    pdf::draw_text(layer, "NAME", 9, 75, hy, f.bold);
    pdf::draw_text(layer, last, 9, 150, hy, f.bold);
  };

  paged(ctx, "Stitch check", pages, [&](pdf::Layer layer, const KeyPage& page) {
    pdf::draw_text(layer, "Stitch check", 20, 20, H - 30, f.bold);
    pdf::draw_text(layer, "Tick off each thread as you finish stitching it. Codes are " + own + ".", 10, 20, H - 38,
                   f.regular);
    for (const KeyLine& line : page) {
      if (draw_shared_line(ctx, layer, key, line)) continue;
      const double y = line.y;
      switch (line.kind) {
        case KeyLine::Kind::Heading:
        case KeyLine::Kind::Strands: break;  // drawn above
        case KeyLine::Kind::Header:
          if (line.section == KeySection::Threads) header_row(layer, "SYM", "STITCHES", y);
          else if (line.section == KeySection::Backstitch) header_row(layer, "LINE", "LENGTH", y);
          else header_row(layer, "KNOT", "KNOTS", y);
          break;
        case KeyLine::Kind::Row: {
          const KeyThread& k = key.threads[line.item];
          const PatternThread& t = p.palette[k.index];
          pdf::set_outline_color(layer, {0.2f, 0.1f, 0.04f});
          pdf::set_outline_thickness(layer, 0.4);
          // An empty 5 mm tick box drawn on every row, in the sections as well.
          const pdf::Point box[4] = {{22, y - 0.5}, {27, y - 0.5}, {27, y + 4.5}, {22, y + 4.5}};
          pdf::add_line(layer, box, true);
          if (line.section == KeySection::Threads) {
            pdf::set_fill_color(layer, thread_color(t.rgb));
            pdf::fill_rect(layer, {62, y - 0.5}, {72, y + 4});
            pdf::set_fill_color(layer, kTextColor);
            pdf::draw_text(layer, symbol_for(ctx.options.symbols, p.palette, k.index), 11, 36, y, f.symbol);
          } else {
            if (line.section == KeySection::Backstitch) draw_line_sample(layer, t, 35, 44, y);
            else draw_knot_sample(layer, t, 39, y);
            pdf::set_fill_color(layer, kTextColor);
          }
          draw_code(ctx, layer, k, own_col[0], 48, y);
          // The full name, unlike the legend's cut-down short_name.
          pdf::draw_text(layer, k.name, 10, 75, y, f.regular);
          const std::string amount = line.section == KeySection::Threads
                                         ? std::to_string(t.stitch_count)
                                         : section_amount(k, line.section, ctx.options.fabric_count);
          pdf::draw_text(layer, amount, 10, 150, y, f.symbol);
          break;
        }
      }
    }
    // Only the chart's own brand is printed here, so only shared codes in that column call for the
    // note.
    draw_shared_note(ctx, layer, key, page, own_col);
  });
}

}  // namespace cv::pdf_pages
