// project_open through the dispatcher, of a project whose one layer carries 1,000,000 paint
// edits (100,000 in the quick mode of the test run): reading, the reply and its JSON text.
// And images that cost more to decode than their size: importing a 13,300 × 13,300 progressive
// JPEG of 470 KB, one DC scan and 499 AC scans that each pass over its 2.7 million blocks
// (6,000 × 6,000 in the quick mode), and opening a project of ten layers of that picture with
// 500 AC scans, which the scan count alone refuses only at its last scan. Target: the import
// refused within 2 s, the project open within 5 s.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cv/doc.hpp"
#include "cv/json.hpp"
#include "program/invoke.hpp"
#include "scan_heavy_jpeg.hpp"
#include "state/app_state.hpp"

namespace {

std::string project_with_edits(std::size_t n) {
  cv::Project p;
  p.title = "Edits";
  p.fabric_count = 14;
  p.canvas = {1000, 1000};
  p.created_at = p.modified_at = "@1";
  cv::Layer layer;
  layer.id = "paint";
  layer.name = "Paint";
  for (std::size_t i = 0; i < n; ++i) {
    layer.pixel_edits.emplace(std::to_string(i % 1000) + "," + std::to_string(i / 1000),
                              i % 7 == 0 ? std::nullopt : std::optional<std::string>("310"));
  }
  p.layers.push_back(std::move(layer));
  return *cv::to_json_bytes(p);
}

// A scratch folder for one benchmark's files, removed with them.
struct Scratch {
  std::string dir;
  std::vector<std::string> files;
  Scratch() {
    char name[] = "/tmp/cv-bench-XXXXXX";
    if (::mkdtemp(name)) dir = name;
  }
  ~Scratch() {
    for (const auto& f : files) std::remove(f.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
  std::string write(const std::string& name, const std::string& bytes) {
    files.push_back(dir + "/" + name);
    std::ofstream(files.back(), std::ios::binary) << bytes;
    return files.back();
  }
};

// One command through the dispatcher, waited for: whether it succeeded, and its reply.
std::pair<bool, std::string> call(cv::app::AppState& state, const char* command, const std::string& path) {
  cv::json::Value args = cv::json::Value::object();
  args["path"] = path;
  cv::app::CallBody b;
  b.value = cv::json::Value::object();
  b.value["args"] = args;
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto fut = done->get_future();
  cv::app::invoke_handler(state, command, std::move(b),
                          {[done](std::string j) {
                             done->set_value({true, std::move(j)});
                           },
                           [done](std::string m) {
                             done->set_value({false, std::move(m)});
                           }});
  return fut.get();
}

void BM_ProjectOpenPixelEdits(benchmark::State& st) {
  const std::size_t n = std::getenv("CV_BENCH_QUICK") ? 100'000 : 1'000'000;
  Scratch scratch;
  if (scratch.dir.empty()) {
    st.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = scratch.write("edits.cvstudio", project_with_edits(n));
  cv::app::AppState state;
  for (auto _ : st) {
    auto [ok, text] = call(state, "project_open", path);
    if (!ok) st.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
  st.counters["edits"] = static_cast<double>(n);
}
BENCHMARK(BM_ProjectOpenPixelEdits)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string scan_heavy_jpeg_text(std::size_t ac_scans) {
  const std::uint16_t side = std::getenv("CV_BENCH_QUICK") ? 6'000 : 13'300;
  const auto bytes = cv::test::scan_heavy_jpeg(side, side, ac_scans);
  return std::string(bytes.begin(), bytes.end());
}

void BM_ImportScanHeavyJpeg(benchmark::State& st) {
  Scratch scratch;
  if (scratch.dir.empty()) {
    st.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = scratch.write("scans.jpg", scan_heavy_jpeg_text(499));
  cv::app::AppState state;
  for (auto _ : st) {
    auto [ok, text] = call(state, "image_import_path", path);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ImportScanHeavyJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectOpenScanHeavyLayers(benchmark::State& st) {
  Scratch scratch;
  if (scratch.dir.empty()) {
    st.SkipWithError("no scratch folder");
    return;
  }
  const std::string jpeg = scan_heavy_jpeg_text(500);
  cv::Project p;
  p.title = "Scans";
  p.fabric_count = 14;
  p.created_at = p.modified_at = "@1";
  for (int i = 0; i < 10; ++i) {
    cv::Layer layer;
    layer.id = layer.name = "photo-" + std::to_string(i);
    cv::ImageBody body;
    body.source.data.assign(jpeg.begin(), jpeg.end());
    body.source.mime_type = "image/jpeg";
    layer.body = std::move(body);
    p.layers.push_back(std::move(layer));
  }
  const std::string path = scratch.write("scans.cvstudio", *cv::to_json_bytes(p));
  cv::app::AppState state;
  for (auto _ : st) {
    auto [ok, text] = call(state, "project_open", path);
    if (!ok) st.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ProjectOpenScanHeavyLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
