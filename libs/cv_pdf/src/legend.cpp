// The thread legend and the stitch-check sheet. Both list every palette thread; when a page is
// full the list continues on a further page with the same title, note and header row.

#include <cstdio>
#include <string>
#include <vector>

#include "pages.hpp"
#include "cv/utf8.hpp"

namespace cv::pdf_pages {

namespace {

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
double other_code_x(std::size_t column, std::size_t columns) {
  return kOtherCodesLeft + static_cast<double>(column) * (kOtherCodesWidth / static_cast<double>(columns));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string equivalent_code(const PatternThread& t, std::string_view brand) {
  for (const EquivalentOwned& e : t.equivalents) {
    if (e.brand == brand) return e.code;
  }
  return "\xE2\x80\x94";  // —
}

std::string short_name(const std::string& name) {
  const std::u32string chars = utf8::decode_replacing(name);
  if (chars.size() <= 24) return name;
  return utf8::encode(chars.substr(0, 23)) + "\xE2\x80\xA6";  // …
}

std::string skeins(std::uint32_t stitches, std::uint32_t fabric_count) {
  const float per_skein = 14.0f / static_cast<float>(std::max<std::uint32_t>(fabric_count, 1)) * 1800.0f;
  const float v = std::max(static_cast<float>(stitches) / per_skein, 0.0f);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// Layer names: "Legend", "Legend 2", "Legend 3", …
std::string layer_name(std::string_view base, std::size_t index) {
  return index == 0 ? std::string(base) : std::string(base) + " " + std::to_string(index + 1);
}

// Splits the palette into pages of `per_page` rows and adds one page for each (at least one,
// for an empty palette); `draw` fills a page with threads [first, last).
template <class Draw>
void paged(Ctx& ctx, std::string_view base, std::size_t per_page, Draw draw) {
  const std::size_t n = ctx.pattern.palette.size();
  std::size_t first = 0, index = 0;
  do {
    const std::size_t last = per_page == 0 ? n : std::min(n, first + per_page);
    ++ctx.page_number;
    pdf::Layer layer = pdf::add_page(ctx.doc, ctx.W, ctx.H, layer_name(base, index));
    draw(layer, first, last);
    if (ctx.options.include_page_numbers) {
      draw_page_footer(layer, ctx.page_number, ctx.total_pages, ctx.options.paper, ctx.fonts.regular);
    }
    first = last;
    ++index;
  } while (first < n && per_page > 0);
}

}  // namespace

void draw_legend_pages(Ctx& ctx) {
  const Fonts& f = ctx.fonts;
  const double H = ctx.H;
  const Pattern& p = ctx.pattern;
  const std::vector<Brand> others = other_brands(p.brand);
  std::string others_joined;
  for (Brand b : others) {
    if (!others_joined.empty()) others_joined += " / ";
    others_joined += brand_display_name(b);
  }

  paged(ctx, "Legend", legend_rows_per_page(ctx.options.paper),
        [&](pdf::Layer layer, std::size_t first, std::size_t last) {
          pdf::draw_text(layer, "Thread legend", 20, 20, H - 30, f.bold);
          pdf::draw_text(
              layer, others_joined + " codes are best-effort hue matches \xE2\x80\x94 confirm in store before buying.",
              8, 20, H - 37, f.regular);
          const double hy = H - 50;
          pdf::draw_text(layer, "SYM", 9, 20, hy, f.bold);
          pdf::draw_text(layer, upper(brand_display_name(p.brand)), 9, 32, hy, f.bold);
          pdf::draw_text(layer, "NAME", 9, 60, hy, f.bold);
          for (std::size_t k = 0; k < others.size(); ++k)
            pdf::draw_text(layer, upper(brand_display_name(others[k])), 9, other_code_x(k, others.size()), hy, f.bold);
          pdf::draw_text(layer, "ST.", 9, 165, hy, f.bold);
          pdf::draw_text(layer, "SKN.", 9, 185, hy, f.bold);
          for (std::size_t i = first; i < last; ++i) {
            const PatternThread& t = p.palette[i];
            const double y = H - 55 - 6.0 * static_cast<double>(i - first);
            pdf::set_fill_color(layer, thread_color(t.rgb));
            pdf::fill_rect(layer, {47, y - 0.5}, {56, y + 4});
            pdf::set_fill_color(layer, kTextColor);
            pdf::draw_text(layer, symbol_for(ctx.options.symbols, p.palette, i), 11, 20, y, f.symbol);
            pdf::draw_text(layer, t.code, 10, 32, y, f.symbol);
            pdf::draw_text(layer, short_name(t.name), 10, 60, y, f.regular);
            for (std::size_t k = 0; k < others.size(); ++k)
              pdf::draw_text(layer, equivalent_code(t, brand_display_name(others[k])), 10,
                             other_code_x(k, others.size()), y, f.symbol);
            pdf::draw_text(layer, std::to_string(t.stitch_count), 10, 165, y, f.symbol);
            pdf::draw_text(layer, skeins(t.stitch_count, ctx.options.fabric_count), 10, 185, y, f.symbol);
          }
        });
}

void draw_check_pages(Ctx& ctx) {
  const Fonts& f = ctx.fonts;
  const double H = ctx.H;
  const Pattern& p = ctx.pattern;
  const std::string own(brand_display_name(p.brand));

  paged(ctx, "Stitch check", check_rows_per_page(ctx.options.paper),
        [&](pdf::Layer layer, std::size_t first, std::size_t last) {
          pdf::draw_text(layer, "Stitch check", 20, 20, H - 30, f.bold);
          pdf::draw_text(layer, "Tick off each thread as you finish stitching it. Codes are " + own + ".", 10, 20,
                         H - 38, f.regular);
          const double hy = H - 50;
          pdf::draw_text(layer, "DONE", 9, 20, hy, f.bold);
          pdf::draw_text(layer, "SYM", 9, 35, hy, f.bold);
          pdf::draw_text(layer, upper(own), 9, 48, hy, f.bold);
          pdf::draw_text(layer, "NAME", 9, 75, hy, f.bold);
          pdf::draw_text(layer, "STITCHES", 9, 150, hy, f.bold);
          for (std::size_t i = first; i < last; ++i) {
            const PatternThread& t = p.palette[i];
            const double y = H - 56 - 7.0 * static_cast<double>(i - first);
            pdf::set_outline_color(layer, {0.2f, 0.1f, 0.04f});
            pdf::set_outline_thickness(layer, 0.4);
            const pdf::Point box[4] = {{22, y - 0.5}, {27, y - 0.5}, {27, y + 4.5}, {22, y + 4.5}};
            pdf::add_line(layer, box, true);
            pdf::set_fill_color(layer, thread_color(t.rgb));
            pdf::fill_rect(layer, {62, y - 0.5}, {72, y + 4});
            pdf::set_fill_color(layer, kTextColor);
            pdf::draw_text(layer, symbol_for(ctx.options.symbols, p.palette, i), 11, 36, y, f.symbol);
            pdf::draw_text(layer, t.code, 10, 48, y, f.symbol);
            pdf::draw_text(layer, t.name, 10, 75, y, f.regular);
            pdf::draw_text(layer, std::to_string(t.stitch_count), 10, 150, y, f.symbol);
          }
        });
}

}  // namespace cv::pdf_pages
