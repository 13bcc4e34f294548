// The cover page: title, information rows, frame and the optional thumbnail.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pages.hpp"

namespace cv::pdf_pages {

pdf::RgbImage resize_triangle(const pdf::RgbImage& in, std::uint32_t out_w, std::uint32_t out_h) {
  // Separable: horizontal pass into a float buffer, then vertical. The filter support widens
  // with the reduction so every source pixel contributes.
  struct Tap {
    std::uint32_t first = 0;
    std::vector<float> w;
  };
  auto taps = [](std::uint32_t n_in, std::uint32_t n_out) {
    std::vector<Tap> t(n_out);
    const double ratio = static_cast<double>(n_in) / n_out;
    const double scale = std::max(ratio, 1.0);
    for (std::uint32_t o = 0; o < n_out; ++o) {
      const double centre = (o + 0.5) * ratio;
      const auto lo = static_cast<std::int64_t>(std::floor(centre - scale));
      const auto hi = static_cast<std::int64_t>(std::ceil(centre + scale));
      const std::int64_t first = std::max<std::int64_t>(lo, 0);
      const std::int64_t last = std::min<std::int64_t>(hi, n_in);  // exclusive
      t[o].first = static_cast<std::uint32_t>(first);
      double sum = 0;
      for (std::int64_t i = first; i < last; ++i) {
        const double d = std::abs((i + 0.5 - centre) / scale);
        const double wt = std::max(0.0, 1.0 - d);
        t[o].w.push_back(static_cast<float>(wt));
        sum += wt;
      }
      if (sum <= 0) {  // cannot happen with a non-empty source, but never divide by zero
        t[o].w.assign(1, 1.0f);
        t[o].first = static_cast<std::uint32_t>(std::min<std::int64_t>(first, n_in - 1));
        continue;
      }
      for (float& v : t[o].w) v = static_cast<float>(v / sum);
    }
    return t;
  };
  const auto tx = taps(in.width, out_w), ty = taps(in.height, out_h);
  std::vector<float> mid(std::size_t{out_w} * in.height * 3);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = &in.pixels[std::size_t{y} * in.width * 3];
    float* dst = &mid[std::size_t{y} * out_w * 3];
    for (std::uint32_t x = 0; x < out_w; ++x) {
      float acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < tx[x].w.size(); ++k) {
        const std::uint8_t* px = row + (tx[x].first + k) * 3;
        for (int c = 0; c < 3; ++c) acc[c] += tx[x].w[k] * px[c];
      }
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = acc[c];
    }
  }
  pdf::RgbImage out;
  out.width = out_w;
  out.height = out_h;
  out.pixels.resize(std::size_t{out_w} * out_h * 3);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t x = 0; x < out_w; ++x) {
      float acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < ty[y].w.size(); ++k) {
        const float* px = &mid[((ty[y].first + k) * out_w + x) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += ty[y].w[k] * px[c];
      }
      for (int c = 0; c < 3; ++c) {
        out.pixels[(std::size_t{y} * out_w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
      }
    }
  }
  return out;
}

namespace {

void draw_thumbnail(Ctx& ctx, pdf::Layer layer, const ThumbnailImage& src) {
  const std::uint64_t need = std::uint64_t{src.width} * src.height * 3;
  if (src.width == 0 || src.height == 0 || src.pixels.size() != need) return;
  const double s = std::min(600.0 / std::max(src.width, src.height), 1.0);
  pdf::RgbImage img;
  if (s < 1) {
    auto side = [&](std::uint32_t v) {
      return static_cast<std::uint32_t>(std::max(1.0, std::round(v * s)));
    };
    img = resize_triangle(src, side(src.width), side(src.height));
  } else {
    img = src;
  }
  const double a = static_cast<double>(img.width) / img.height;
  const double printed_w = a >= 1 ? 60.0 : 60.0 * a;
  const double right = ctx.options.paper == PaperSize::Letter ? 191.9 : 186.0;
  const double dpi = img.width / (printed_w / 25.4);
  pdf::add_image(layer, std::move(img), right - printed_w, 28, dpi);
}

std::string format1(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

}  // namespace

void draw_cover(Ctx& ctx, pdf::Layer layer, const ThumbnailImage* thumbnail) {
  const PdfOptions& o = ctx.options;
  const Pattern& p = ctx.pattern;
  const double H = ctx.H, W = ctx.W;
  const Fonts& f = ctx.fonts;

  pdf::draw_text(layer, o.title, 28, 20, H - 35, f.bold);
  pdf::draw_text(layer, "Corvane Studio \xC2\xB7 pattern", 10, 20, H - 45, f.regular);
  if (o.author) pdf::draw_text(layer, "by " + *o.author, 11, 20, H - 55, f.regular);

  std::uint32_t total = 0;  // wraps like the 32-bit counts it sums
  for (const PatternThread& t : p.palette) total += t.stitch_count;
  const float fc = static_cast<float>(o.fabric_count);
  const float cm_w = static_cast<float>(p.width) / fc * 2.54f;
  const float cm_h = static_cast<float>(p.height) / fc * 2.54f;
  const std::string rows[4][2] = {
      {"Stitches", std::to_string(p.width) + " \xC3\x97 " + std::to_string(p.height) + " (" +
                       std::to_string(total) + " total)"},
      {"Fabric", "Aida " + std::to_string(o.fabric_count) + " ct \xE2\x80\x94 " + format1(cm_w) +
                     " \xC3\x97 " + format1(cm_h) + " cm (recommend +5 cm margin)"},
      {"Colors", std::to_string(p.palette.size()) + " threads \xC2\xB7 " +
                     std::string(brand_display_name(p.brand))},
      {"Paper", std::string(paper_name(o.paper))},
  };
  for (int i = 0; i < 4; ++i) {
    const double y = H - 75 - 8.0 * i;
    pdf::draw_text(layer, rows[i][0], 11, 20, y, f.bold);
    pdf::draw_text(layer, rows[i][1], 11, 55, y, f.regular);
  }

  pdf::set_outline_color(layer, {0.35f, 0.20f, 0.08f});
  pdf::set_outline_thickness(layer, 0.7);
  const pdf::Point frame[4] = {{15, 15}, {W - 15, 15}, {W - 15, H - 15}, {15, H - 15}};
  pdf::add_line(layer, frame, true);

  if (thumbnail) draw_thumbnail(ctx, layer, *thumbnail);
  if (o.include_page_numbers) draw_page_footer(layer, 1, ctx.total_pages, o.paper, f.regular);
}

}  // namespace cv::pdf_pages
