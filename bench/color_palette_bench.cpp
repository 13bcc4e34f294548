// sRGB -> OkLab conversion of a 1024 x 1024 buffer and a nearest-thread search over the DMC
// catalogue, reported as pixels per second (items/s). With CV_BENCH_QUICK set (the CTest run)
// the nearest-thread buffer is smaller so the single quick pass stays short.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cv/color.hpp"
#include "cv/palette.hpp"

namespace {

bool quick() { return std::getenv("CV_BENCH_QUICK") != nullptr; }

// A fixed pseudo-random image, the same on every run.
std::vector<cv::Srgb> test_image(std::size_t pixels) {
  std::vector<cv::Srgb> img(pixels);
  std::uint32_t x = 0x9E3779B9u;
  for (cv::Srgb& p : img) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x >> 16)};
  }
  return img;
}

void BM_SrgbToOklab(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  const std::vector<cv::Srgb> img = test_image(side * side);
  std::vector<cv::OkLab> out(img.size());  // written once here so page faults are not timed
  for (auto _ : state) {
    for (std::size_t i = 0; i < img.size(); ++i) out[i] = cv::srgb_to_oklab(img[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(img.size()));
}
BENCHMARK(BM_SrgbToOklab)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_NearestDmcThread(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  const std::vector<cv::ThreadColor> dmc = cv::runtime_for_brand(cv::Brand::Dmc);
  std::vector<cv::OkLab> lab;
  lab.reserve(side * side);
  for (const cv::Srgb& p : test_image(side * side)) lab.push_back(cv::srgb_to_oklab(p));
  std::vector<std::uint16_t> labels(lab.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < lab.size(); ++i) {
      labels[i] = static_cast<std::uint16_t>(cv::nearest_thread(dmc, lab[i]));
    }
    benchmark::DoNotOptimize(labels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(lab.size()));
  state.counters["candidates"] = static_cast<double>(dmc.size());
}
BENCHMARK(BM_NearestDmcThread)->Arg(quick() ? 128 : 1024)->Unit(benchmark::kMillisecond);

}  // namespace
