// Build and serialise the PDF of a 240 × 240 chart with 64 threads, backstitches and French
// knots, every section on (cover with thumbnail, 12 chart pages, legend and stitch-check sheet,
// both with continuation pages). Target: at most 100 ms.
// And a chart whose title is 30,000 distinct CJK characters (3,000 in the quick mode of the test
// run), drawn from a system font where one has them: a program looks each character up once, so
// only the first export of a process pays for it, and that one is timed. Target: well under a
// second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "cv/pdf.hpp"
#include "cv/utf8.hpp"

namespace {

cv::Pattern make_chart() {
  static constexpr char32_t kSymbols[] = U"■●▲◆★✚◼◉◤◢◣◥✦✶✱◐◑◒◓◧◨◩◪▣▤▥▦▧▨▩◇○△▽□☆✕+·ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  cv::Pattern p;
  p.width = 240;
  p.height = 240;
  for (int i = 0; i < 64; ++i) {
    cv::PatternThread t;
    t.code = std::to_string(100 + i * 7);
    t.name = "Thread colour number " + std::to_string(i);
    t.rgb = {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 3),
             static_cast<std::uint8_t>((i * 37) % 256)};
    t.symbol = kSymbols[i];
    t.equivalents = {{"Anchor", std::to_string(i + 1)}, {"Madeira", std::to_string(2000 + i)}};
    p.palette.push_back(t);
  }
  p.cells.resize(std::size_t{p.width} * p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint32_t v = (x / 7 + y / 5 * 3 + (x * y) % 11) % 65;
      p.cells[std::size_t{y} * p.width + x] = v == 64 ? -1 : static_cast<std::int16_t>(v);
      if (v < 64) ++p.palette[v].stitch_count;
    }
  }
  return p;
}

cv::ChartOverlays make_overlays() {
  cv::ChartOverlays o;
  for (int i = 0; i < 2000; ++i) {
    const float x = static_cast<float>((i * 13) % 240), y = static_cast<float>((i * 29) % 240);
    o.backstitches.push_back({static_cast<std::size_t>(i % 64), {x, y}, {x + 1, y + 1}});
  }
  for (int i = 0; i < 1000; ++i) {
    o.french_knots.push_back({static_cast<std::size_t>(i % 64), static_cast<float>((i * 17) % 240) + 0.5f,
                              static_cast<float>((i * 31) % 240) + 0.5f});
  }
  return o;
}

cv::ThumbnailImage make_thumbnail() {
  cv::ThumbnailImage img = cv::make_image(1024, 768, cv::PixelLayout::Rgb);
  for (std::size_t i = 0; i < img.data8.size(); ++i) img.data8[i] = static_cast<std::uint8_t>((i * 7) % 251);
  return img;
}

// Builds and serialises the document once per iteration; the size of the last one.
std::size_t export_each_iteration(benchmark::State& state, const cv::Pattern& chart, const cv::PdfOptions& options,
                                  const cv::ThumbnailImage* thumb, const cv::ChartOverlays& overlays) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = cv::build_doc(chart, options, thumb, overlays);
    if (!doc) {
      state.SkipWithError("build_doc failed");
      break;
    }
    auto out = cv::save_doc(*doc);
    if (!out) {
      state.SkipWithError("save failed");
      break;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  return bytes;
}

void BM_ChartPdf(benchmark::State& state) {
  const cv::Pattern chart = make_chart();
  const cv::ChartOverlays overlays = make_overlays();
  const cv::ThumbnailImage thumb = make_thumbnail();
  cv::PdfOptions options;
  options.title = "Benchmark chart";
  options.author = "Bench";
  options.include_legend = true;
  options.include_page_numbers = true;
  options.include_stitch_check_sheet = true;
  state.counters["bytes"] = static_cast<double>(export_each_iteration(state, chart, options, &thumb, overlays));
}
BENCHMARK(BM_ChartPdf)->Unit(benchmark::kMillisecond);

// The first n characters of the CJK Unified Ideographs of Unicode 1.1 and the Hangul syllables, in
// that order (32,074 in all).
std::string cjk_text(std::size_t n) {
  std::u32string chars;
  for (auto [from, to] : {std::pair<char32_t, char32_t>{0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}}) {
    for (char32_t c = from; c <= to && chars.size() < n; ++c) chars.push_back(c);
  }
  return cv::utf8::encode(chars);
}

void BM_ChartPdfCjkTitle(benchmark::State& state) {
  const std::size_t n = std::getenv("CV_BENCH_QUICK") ? 3'000 : 30'000;
  cv::Pattern chart;
  chart.width = chart.height = 20;
  cv::PatternThread t;
  t.code = "310";
  t.name = "Black";
  t.symbol = U'\u25A0';
  t.stitch_count = 400;
  chart.palette.push_back(t);
  chart.cells.assign(400, 0);
  cv::PdfOptions options;
  options.title = cjk_text(n);
  export_each_iteration(state, chart, options, nullptr, {});
  state.counters["characters"] = static_cast<double>(n);
}
BENCHMARK(BM_ChartPdfCjkTitle)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
