// Chart generation as the chart setup screen runs it on every change: preprocess a 1024 × 768
// photo-like image, quantise it to DMC threads, build the chart.
//   BM_Generate/240/240/64: 240 × 240 stitches, 64 colours, Floyd–Steinberg, clean-up 1
//                           (target: at most 60 ms on 2 cores)
//   BM_Generate/120/96/24:  120 × 96 stitches, 24 colours (target: at most 10 ms)
// BM_AssignNearest reports pixel–centre pairs per second ("pairs/s"); the /threads:1 variant is
// the figure per core (target: at least 2e9). Use --benchmark_filter and
// CV_BENCH_THREADS=<n> to pin the pool (for example 2 for the two-core target).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <tbb/global_control.h>

#include "cv/chart_build.hpp"
#include "cv/image.hpp"
#include "cv/palette.hpp"
#include "cv/preprocess.hpp"
#include "cv/quantize.hpp"

namespace {

std::unique_ptr<tbb::global_control> pool_limit() {
  if (const char* t = std::getenv("CV_BENCH_THREADS")) {
    const int n = std::atoi(t);
    if (n > 0) return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n);
  }
  return nullptr;
}

// Smooth gradients, a few soft shapes, fine texture and noise: enough variety for k-means to
// work on, made the same on every run.
cv::DecodedImage photo_like(std::uint32_t w, std::uint32_t h) {
  cv::DecodedImage img = cv::make_image(w, h, cv::PixelLayout::Rgb);
  std::uint32_t s = 0x12345678u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const float fx = float(x) / w, fy = float(y) / h;
      const float noise = float(s & 15) - 7.5f;
      const float d1 = std::hypot(fx - 0.35f, fy - 0.45f), d2 = std::hypot(fx - 0.75f, fy - 0.3f);
      float r = 70 + 150 * fy + 40 * std::sin(9 * fx);
      float g = 90 + 100 * fx * (1 - fy);
      float b = 160 - 120 * fy + 30 * std::cos(13 * fy + 4 * fx);
      if (d1 < 0.2f) {  // a warm disc with a soft edge
        const float t = std::min(1.0f, (0.2f - d1) * 20);
        r = r * (1 - t) + 230 * t;
        g = g * (1 - t) + (150 + 60 * std::sin(40 * fx)) * t;
        b = b * (1 - t) + 110 * t;
      }
      if (d2 < 0.12f) {
        r *= 0.4f;
        g = g * 0.6f + 50;
        b *= 0.5f;
      }
      std::uint8_t* px = img.data8.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      px[0] = static_cast<std::uint8_t>(std::clamp(r + noise, 0.0f, 255.0f));
      px[1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0.0f, 255.0f));
      px[2] = static_cast<std::uint8_t>(std::clamp(b + noise, 0.0f, 255.0f));
    }
  }
  return img;
}

void BM_Generate(benchmark::State& state) {
  const auto limit = pool_limit();
  static const cv::DecodedImage img = photo_like(1024, 768);
  cv::QuantizeParams p;
  p.width = static_cast<std::uint32_t>(state.range(0));
  p.height = static_cast<std::uint32_t>(state.range(1));
  p.max_colors = static_cast<std::uint32_t>(state.range(2));
  p.dither = cv::Dithering::FloydSteinberg;
  p.cleanup_level = 1;
  p.resize_filter = cv::ResizeFilter::Lanczos3;
  p.seed = 42;
  p.brand = cv::Brand::Dmc;
  std::size_t threads = 0;
  for (auto _ : state) {
    const cv::PreprocessedImage pre = cv::preprocess(img, cv::engine_params(p));
    cv::Pattern chart =
        cv::from_quantized(cv::quantize_from_oklab(pre, cv::engine_params(p), cv::runtime_for_brand(p.brand)), p.brand)
            .value();
    threads = chart.palette.size();
    benchmark::DoNotOptimize(chart.cells.data());
  }
  state.counters["threads_used"] = static_cast<double>(threads);
}
BENCHMARK(BM_Generate)->Args({240, 240, 64})->Args({120, 96, 24})->Unit(benchmark::kMillisecond)->UseRealTime();

// The stages of the 240 × 240 case, to see where the time goes.
void BM_Stage(benchmark::State& state) {
  const auto limit = pool_limit();
  static const cv::DecodedImage img = photo_like(1024, 768);
  cv::QuantizeParams p;
  p.width = 240;
  p.height = 240;
  p.max_colors = 64;
  p.dither = cv::Dithering::FloydSteinberg;
  p.cleanup_level = 1;
  p.resize_filter = cv::ResizeFilter::Lanczos3;
  p.seed = 42;
  const cv::PreprocessedImage pre = cv::preprocess(img, cv::engine_params(p));
  const auto cat = cv::runtime_for_brand(cv::Brand::Dmc);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(cv::preprocess(img, cv::engine_params(p)).pixels.data()); break;
      case 1: benchmark::DoNotOptimize(cv::pick_subpalette(pre.pixels, cat, 64, 42).data()); break;
      case 2: benchmark::DoNotOptimize(cv::quantize_from_oklab(pre, cv::engine_params(p), cat).labels.data()); break;
    }
  }
  static const char* names[] = {"preprocess", "pick_subpalette", "quantize_from_oklab"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Stage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssignNearest(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  if (state.range(1) > 0) {
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, state.range(1));
  }
  const std::size_t n = 240 * 240;
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  std::vector<cv::OkLab> px(n), cs(k);
  std::uint32_t s = 99;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return float(s % 10000) / 10000.0f;
  };
  for (auto& p : px) p = {next(), next() * 0.4f - 0.2f, next() * 0.4f - 0.2f};
  for (auto& c : cs) c = {next(), next() * 0.4f - 0.2f, next() * 0.4f - 0.2f};
  for (auto _ : state) {
    auto labels = cv::assign_nearest(px, cs);
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(n * k), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(state.range(1) == 1 ? "one core" : "whole pool");
}
BENCHMARK(BM_AssignNearest)->Args({64, 1})->Args({64, 0})->Args({24, 1})->UseRealTime();

}  // namespace
