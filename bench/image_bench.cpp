// The import's PNG of the working image, on a real 768 × 512 photo (kodim23): encoding time and
// size ("bytes"; the photo's own file, written at zlib's default level, is 557,596 bytes), and
// decoding it back for comparison. Then a 24-megapixel PNG of the photo decoded as it is and
// tagged with a wide-gamut colour profile: what converting its colours adds to the decode.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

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

void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// A wide-gamut RGB profile (primaries of the common wide-gamut working space, gamma 2.2).
std::vector<std::uint8_t> wide_gamut_profile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// The photo at 6000 × 4000 as a PNG; with `tagged`, carrying the profile in an iCCP chunk.
const std::vector<std::uint8_t>& large_png(bool tagged) {
  static const std::vector<std::uint8_t> plain = [] {
    auto png = cv::encode_png(cv::resize_exact(photo(), 6000, 4000, cv::ResampleFilter::Lanczos3));
    return png ? std::move(png).value() : std::vector<std::uint8_t>{};
  }();
  static const std::vector<std::uint8_t> with_profile = [] {
    if (plain.empty()) return plain;
    const auto profile = wide_gamut_profile();
    uLongf n = compressBound(static_cast<uLong>(profile.size()));
    std::vector<std::uint8_t> packed(n);
    compress2(packed.data(), &n, profile.data(), static_cast<uLong>(profile.size()), 9);
    std::vector<std::uint8_t> body = {'i', 'C', 'C', 'P', 'w', 'i', 'd', 'e', 0, 0};
    body.insert(body.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::uint8_t> chunk;
    put_be32(chunk, static_cast<std::uint32_t>(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    put_be32(chunk, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    std::vector<std::uint8_t> png = plain;
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
    return png;
  }();
  return tagged ? with_profile : plain;
}

void BM_DecodeLargePng(benchmark::State& state) {
  const auto& png = large_png(state.range(0) != 0);
  if (png.empty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cv::decode_image(png));
}
BENCHMARK(BM_DecodeLargePng)->ArgName("tagged")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
