// pattern_generate through the dispatcher, on a 1024 × 768 imported photo-like image, at
// 240 × 240 stitches, 64 colours, Floyd–Steinberg: the first generation of a document
// (pre-processing included) and a second one that changes only the colour count (the
// pre-processed buffer is reused).
// image_import_path through the dispatcher, of the kodim23 photo (768 × 512 PNG): read, decode,
// the working image's PNG, the preview and the reply (target: at most 30 ms).
// image_import_path of a large photo (BM_ImportLargePng: the kodim23 photo enlarged to 8000 × 6000
// and written at zlib's default level in 8 KiB IDAT chunks, as common tools write PNG; made when
// the benchmark starts, 800 × 600 with CV_BENCH_QUICK set).
// export_pdf through the dispatcher, every section and the cover photo on, of the kodim23 photo:
//   BM_ExportPdf/240/64: the 240 × 240 / 64-thread chart (target: at most 100 ms)
//   BM_ExportPdf/120/24: a 120 × 80 / 24-thread chart; "bytes" is the file's size (target: at most
//                        200 KB)
//   BM_ExportPdfCyrillic/240/64: the 240 × 240 / 64-thread chart on 50 × 70 cells a page with a
//                        Cyrillic title and author, 26 pages and more with the key (target: at most
//                        250 KB)

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include "cv/image.hpp"
#include "cv/json.hpp"
#include "program/invoke.hpp"
#include "state/app_state.hpp"

namespace {

using cv::app::AppState;

// Smooth colour fields with some fine texture, like a photograph.
cv::DecodedImage photo(std::uint32_t w, std::uint32_t h) {
  cv::DecodedImage img = cv::make_image(w, h, cv::PixelLayout::Rgb);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
      const float r = 0.5f + 0.4f * std::sin(6.0f * fx + 2.0f * fy);
      const float g = 0.5f + 0.4f * std::sin(4.0f * fy - 3.0f * fx + 1.0f);
      const float b = 0.5f + 0.4f * std::cos(5.0f * (fx + fy));
      const float n = 0.04f * std::sin(0.9f * x) * std::cos(1.3f * y);
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
      img.data8[i] = static_cast<std::uint8_t>(std::lround(255.0f * std::fmin(1.0f, std::fmax(0.0f, r + n))));
      img.data8[i + 1] = static_cast<std::uint8_t>(std::lround(255.0f * std::fmin(1.0f, std::fmax(0.0f, g - n))));
      img.data8[i + 2] = static_cast<std::uint8_t>(std::lround(255.0f * std::fmin(1.0f, std::fmax(0.0f, b + n))));
    }
  }
  return img;
}

// Calls a command and waits for its answer; aborts the benchmark on a refusal.
std::string call(AppState& state, const std::string& name, const cv::json::Value& body, benchmark::State* st) {
  cv::app::CallBody b;
  b.value = body;
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto fut = done->get_future();
  cv::app::invoke_handler(state, name, std::move(b),
                          {[done](std::string j) {
                             done->set_value({true, std::move(j)});
                           },
                           [done](std::string m) {
                             done->set_value({false, std::move(m)});
                           }});
  auto [ok, text] = fut.get();
  if (!ok && st) st->SkipWithError(text.c_str());
  return text;
}

std::string import_photo(AppState& state, benchmark::State& st) {
  auto png = cv::encode_png(photo(1024, 768));
  cv::json::Value args = cv::json::Value::object();
  args["bytes"] = *png;
  args["filename"] = "photo.png";
  cv::json::Value body = cv::json::Value::object();
  body["args"] = args;
  auto reply = cv::json::parse(call(state, "image_import", body, &st));
  return reply ? (*reply)["id"].get<std::string>() : std::string();
}

cv::json::Value generate_body(const std::string& id, std::uint32_t colors) {
  cv::json::Value p = cv::json::Value::object();
  p["width"] = 240;
  p["height"] = 240;
  p["max_colors"] = colors;
  p["dither"] = "floyd_steinberg";
  p["cleanup_level"] = 1;
  p["resize_filter"] = "lanczos3";
  p["brightness"] = 0;
  p["contrast"] = 0;
  p["saturation"] = 0;
  p["seed"] = 0;
  p["brand"] = "dmc";
  cv::json::Value args = cv::json::Value::object();
  args["doc_id"] = id;
  args["params"] = p;
  cv::json::Value body = cv::json::Value::object();
  body["args"] = args;
  return body;
}

void BM_GenerateFirstCall(benchmark::State& st) {
  AppState state;
  const std::string id = import_photo(state, st);
  const auto body = generate_body(id, 64);
  for (auto _ : st) {
    st.PauseTiming();
    {
      std::lock_guard lock(state.mutex);
      state.documents.at(id).preprocessed.reset();  // as after an import: no buffer yet
    }
    st.ResumeTiming();
    benchmark::DoNotOptimize(call(state, "pattern_generate", body, &st));
  }
}
BENCHMARK(BM_GenerateFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenerateColourCountChanged(benchmark::State& st) {
  AppState state;
  const std::string id = import_photo(state, st);
  call(state, "pattern_generate", generate_body(id, 64), &st);
  const auto a = generate_body(id, 63), b = generate_body(id, 64);
  bool flip = false;
  for (auto _ : st) {
    benchmark::DoNotOptimize(call(state, "pattern_generate", flip ? b : a, &st));
    flip = !flip;
  }
}
BENCHMARK(BM_GenerateColourCountChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportPath(benchmark::State& st) {
  AppState state;
  cv::json::Value args = cv::json::Value::object();
  args["path"] = CV_BENCH_PHOTO;
  cv::json::Value body = cv::json::Value::object();
  body["args"] = args;
  call(state, "image_import_path", body, &st);  // the pools start at the first task
  std::size_t bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    {
      std::lock_guard lock(state.mutex);
      state.documents.clear();  // every import adds a document of its own
    }
    st.ResumeTiming();
    const std::string reply = call(state, "image_import_path", body, &st);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  st.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ImportPath)->Unit(benchmark::kMillisecond)->UseRealTime();

// The photo enlarged to w × h, written by libpng at zlib's default level to a file of its own.
std::filesystem::path write_large_photo(std::uint32_t w, std::uint32_t h) {
  std::ifstream in(CV_BENCH_PHOTO, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = cv::decode_image(bytes);
  if (!decoded) return {};
  const cv::DecodedImage big = cv::resize_exact(*decoded, w, h, cv::ResampleFilter::Lanczos3);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("cv-bench-large-" + std::to_string(::getpid()) + ".png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, big.data8.data(), 0, nullptr)) return {};
  return path;
}

void BM_ImportLargePng(benchmark::State& st) {
  const bool quick = std::getenv("CV_BENCH_QUICK") != nullptr;
  const std::filesystem::path path = quick ? write_large_photo(800, 600) : write_large_photo(8000, 6000);
  if (path.empty()) {
    st.SkipWithError("could not write the photo");
    return;
  }
  AppState state;
  cv::json::Value args = cv::json::Value::object();
  args["path"] = path.string();
  cv::json::Value body = cv::json::Value::object();
  body["args"] = args;
  for (auto _ : st) {
    st.PauseTiming();
    {
      std::lock_guard lock(state.mutex);
      state.documents.clear();
    }
    st.ResumeTiming();
    benchmark::DoNotOptimize(call(state, "image_import_path", body, &st).data());
  }
  st.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ImportLargePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct ExportCase {
  const char* title;
  const char* author;
  std::uint32_t cells_x, cells_y;
};

void export_pdf(benchmark::State& st, const ExportCase& c) {
  const auto width = static_cast<std::uint32_t>(st.range(0)), colors = static_cast<std::uint32_t>(st.range(1));
  AppState state;
  std::ifstream in(CV_BENCH_PHOTO, std::ios::binary);
  const std::vector<std::uint8_t> photo_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cv::json::Value import_args = cv::json::Value::object();
  import_args["bytes"] = photo_bytes;
  import_args["filename"] = "kodim23.png";
  cv::json::Value import_body = cv::json::Value::object();
  import_body["args"] = import_args;
  auto imported = cv::json::parse(call(state, "image_import", import_body, &st));
  if (!imported) return;
  const std::string id = (*imported)["id"].get<std::string>();
  cv::json::Value gen = generate_body(id, colors);
  gen["args"]["params"]["width"] = width;
  gen["args"]["params"]["height"] = width == 240 ? 240 : 80;
  call(state, "pattern_generate", gen, &st);

  const std::string path = (std::filesystem::temp_directory_path() /
                            ("cv_bench_export_" + std::to_string(::getpid()) + "_" + std::to_string(width) + ".pdf"))
                               .string();
  cv::json::Value a = cv::json::Value::object();
  a["doc_id"] = id;
  a["path"] = path;
  a["title"] = c.title;
  a["author"] = c.author;
  a["paper"] = "a4";
  a["fabric_count"] = 14;
  a["include_legend"] = true;
  a["include_page_numbers"] = true;
  a["include_original_thumbnail"] = true;
  a["include_stitch_check_sheet"] = true;
  a["overlap_stitches"] = 0;
  a["cells_per_page_x"] = c.cells_x;
  a["cells_per_page_y"] = c.cells_y;
  cv::json::Value body = cv::json::Value::object();
  body["args"] = a;
  for (auto _ : st) benchmark::DoNotOptimize(call(state, "export_pdf", body, &st));
  std::error_code ec;
  st.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  std::filesystem::remove(path, ec);
}

void BM_ExportPdf(benchmark::State& st) { export_pdf(st, {"Macaws", "Bench", 60, 80}); }
BENCHMARK(BM_ExportPdf)->Args({240, 64})->Args({120, 24})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportPdfCyrillic(benchmark::State& st) { export_pdf(st, {"Ары на ветке", "Анна Смирнова", 50, 70}); }
BENCHMARK(BM_ExportPdfCyrillic)->Args({240, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
