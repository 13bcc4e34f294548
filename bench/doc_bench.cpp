// Project files with four 1024 × 768 PNG image layers, each with a 120 × 90 chart: writing
// (to_json_bytes), reading (from_json_bytes) and the base64 codec on one photo. Throughput is
// reported in bytes of file (or of base64 text) per second.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "cv/base64.hpp"
#include "cv/doc.hpp"

namespace {

// A photo-like PNG: smooth colour gradients with some noise, so that it compresses about as
// badly as a real photograph does.
std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // Three bytes a pixel, row by row; the size is computed in std::size_t so the product of width,
  // height and 3 is not done in 32-bit arithmetic.
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      // Red ramps across the width, green down the height, blue runs in diagonal bands offset by
      // seed * 40, so each seed gives a different image; for example x = 512 of 1024 gives a red
      // base of 127.
      const int base[3] = {static_cast<int>(x * 255 / w), static_cast<int>(y * 255 / h),
                           static_cast<int>((x + y + seed * 40) % 256)};
      for (int c = 0; c < 3; ++c) {
        const int v = base[c] + noise(rng);
        // The ±6 noise can push a base of 0 to -6 or 255 to 261, so the value is clamped back to a
        // byte.
        p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only computes the bytes needed into size; the second call then
  // writes into a buffer of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
    throw std::runtime_error("png size");
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) throw std::runtime_error("png");
  // The second call leaves in size the bytes it actually wrote, which the vector is trimmed to.
  out.resize(size);
  return out;
}

cv::Pattern make_chart(std::uint32_t seed) {
  cv::Pattern p;
  p.width = 120;
  p.height = 90;
  p.cells.resize(std::size_t{p.width} * p.height);
  std::mt19937 rng(seed);
  // rng() % 25 - 1 yields values from -1 to 23, the upper 24 matching the palette indices made
  // below.
  for (auto& c : p.cells) c = static_cast<std::int16_t>(static_cast<int>(rng() % 25) - 1);
  for (int i = 0; i < 24; ++i) {
    cv::PatternThread t;
    t.code = std::to_string(300 + i);
    t.name = "Thread " + std::to_string(i);
    t.rgb = {static_cast<std::uint8_t>(i * 10), 128, static_cast<std::uint8_t>(255 - i * 10)};
    t.oklab = {0.5f + i * 0.01f, 0.03125f * i, -0.1f};
    t.symbol = static_cast<char32_t>(U'A' + i);
    t.stitch_count = 400;
    t.equivalents = {{"Anchor", std::to_string(i)}, {"Madeira", std::to_string(1000 + i)}};
    p.palette.push_back(std::move(t));
  }
  return p;
}

const cv::Project& four_photo_project() {
  // The static local is built once, on the first call, and shared by every benchmark, so the four
  // PNG encodings are neither repeated nor timed.
  static const cv::Project project = [] {
    cv::Project p;
    p.title = "Four photos";
    p.fabric_count = 14;
    p.canvas = {120, 90};
    p.created_at = "@1700000000";
    p.modified_at = "@1700000000";
    // Each layer passes its index as the seed to make_png and make_chart, so the four layers carry
    // different data.
    for (std::uint32_t i = 0; i < 4; ++i) {
      cv::Layer l;
      l.id = "layer-bench-" + std::to_string(i);
      l.name = "Photo " + std::to_string(i);
      cv::ImageBody body;
      body.source.data = make_png(1024, 768, i);
      body.source.mime_type = "image/png";
      body.source.imported_at = "@1700000000";
      body.params.width = 120;
      body.params.height = 90;
      body.params.max_colors = 24;
      body.pattern = make_chart(i);
      l.body = std::move(body);
      p.layers.push_back(std::move(l));
    }
    return p;
  }();
  return project;
}

const std::string& four_photo_file() {
  // Serialised once and kept, so BM_ReadProject times only reading.
  static const std::string bytes = *cv::to_json_bytes(four_photo_project());
  return bytes;
}

void BM_WriteProject(benchmark::State& state) {
  const cv::Project& p = four_photo_project();
  std::size_t n = 0;
  for (auto _ : state) {
    auto bytes = cv::to_json_bytes(p);
    // The project never changes, so every iteration writes the same size; the last one stands for
    // all.
    n = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  // Bytes of file per iteration times the iteration count gives the reported bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["file_MB"] = static_cast<double>(n) / 1e6;
}
BENCHMARK(BM_WriteProject)->Unit(benchmark::kMillisecond);

void BM_ReadProject(benchmark::State& state) {
  const std::string& bytes = four_photo_file();
  for (auto _ : state) {
    auto p = cv::from_json_bytes(bytes);
    if (!p) state.SkipWithError("the file did not open");
    benchmark::DoNotOptimize(p->layers.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state) {
  // Layer 0 was built with an ImageBody above, so std::get finds that alternative; its PNG bytes
  // are the input.
  const auto& data = std::get<cv::ImageBody>(four_photo_project().layers[0].body).source.data;
  for (auto _ : state) {
    auto text = cv::base64::encode(std::span<const std::uint8_t>(data));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
  const auto& data = std::get<cv::ImageBody>(four_photo_project().layers[0].body).source.data;
  // Encoded once outside the loop; decode throughput is counted in bytes of base64 text, about 4/3
  // of the PNG's size, unlike encode, which counts the PNG bytes.
  const std::string text = cv::base64::encode(std::span<const std::uint8_t>(data));
  for (auto _ : state) {
    auto bytes = cv::base64::decode(text);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

}  // namespace
