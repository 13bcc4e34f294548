// The import's PNG of the working image, on a real 768 × 512 photo (kodim23): encoding time and
// size ("bytes"; the photo's own file, written at zlib's default level, is 557,596 bytes), and
// decoding it back for comparison.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cv/image.hpp"

namespace {

const cv::DecodedImage& photo() {
  static const cv::DecodedImage img = [] {
    std::ifstream in(CV_BENCH_PHOTO, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = cv::decode_image(bytes);
    return decoded ? std::move(decoded).value() : cv::DecodedImage{};
  }();
  return img;
}

void BM_EncodePng(benchmark::State& state) {
  const cv::DecodedImage& img = photo();
  if (img.width == 0) {
    state.SkipWithError("photo missing");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = cv::encode_png(img);
    if (!png) {
      state.SkipWithError("encoding failed");
      break;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePng(benchmark::State& state) {
  auto png = cv::encode_png(photo());
  if (!png) {
    state.SkipWithError("encoding failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cv::decode_image(*png));
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
