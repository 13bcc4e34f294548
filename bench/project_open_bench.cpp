// project_open through the dispatcher, of a project whose one layer carries 1,000,000 paint
// edits, or 1,000,000 backstitches (100,000 in the quick mode of the test run): reading, the
// reply and its JSON text. Target: the backstitches within twice the edits' time.
// And images that cost more to decode than their size: importing a 13,300 × 13,300 progressive
// JPEG of 470 KB, one DC scan and 499 AC scans that each pass over its 2.7 million blocks
// (6,000 × 6,000 in the quick mode), and opening a project of ten layers of that picture with
// 500 AC scans, which the scan count alone refuses only at its last scan. Target: the import
// refused within 2 s, the project open within 5 s.
// And the open as the user meets it, a fresh `cv-dispatch` reading one `project_open` and
// ending: the project of a million paint edits, the one of a million backstitches, and one of 20 image layers made as
// the interface makes them (a 2000 × 1500 photo imported, so a 1024 × 768 picture, with a 120 × 90 chart of 24
// colours). Targets: at most 0.8 s, 1.6 s and 0.45 s.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include "cv/image.hpp"
#include "cv/json.hpp"
#include "program/invoke.hpp"
#include "scan_heavy_jpeg.hpp"
#include "state/app_state.hpp"

namespace {

enum class Elements { PaintEdits, Backstitches };

std::string project_with(Elements kind, std::size_t n) {
  cv::Project p;
  p.title = "Edits";
  p.fabric_count = 14;
  p.canvas = {1000, 1000};
  p.created_at = p.modified_at = "@1";
  cv::Layer layer;
  layer.id = "paint";
  layer.name = "Paint";
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::int32_t>(i % 1000), y = static_cast<std::int32_t>(i / 1000);
    if (kind == Elements::PaintEdits) {
      layer.pixel_edits.emplace(std::to_string(x) + "," + std::to_string(y),
                                i % 7 == 0 ? std::nullopt : std::optional<std::string>("310"));
    } else {
      layer.backstitches.push_back({{x, y}, {x + 1, y + 1}, i % 3 == 0 ? "B5200" : "310"});
    }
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

// One command through the dispatcher with the arguments given, waited for: whether it succeeded,
// and its reply.
std::pair<bool, std::string> call_with(cv::app::AppState& state, const char* command, cv::json::Value args) {
  cv::app::CallBody b;
  b.value = cv::json::Value::object();
  b.value["args"] = std::move(args);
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

// The same for a command whose one argument is a path.
std::pair<bool, std::string> call(cv::app::AppState& state, const char* command, const std::string& path) {
  cv::json::Value args = cv::json::Value::object();
  args["path"] = path;
  return call_with(state, command, std::move(args));
}

// Arg 0: paint edits, 1: backstitches.
void BM_ProjectOpenPixelEdits(benchmark::State& st) {
  const auto kind = st.range(0) == 0 ? Elements::PaintEdits : Elements::Backstitches;
  const std::size_t n = std::getenv("CV_BENCH_QUICK") ? 100'000 : 1'000'000;
  Scratch scratch;
  if (scratch.dir.empty()) {
    st.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = scratch.write("elements.cvstudio", project_with(kind, n));
  cv::app::AppState state;
  for (auto _ : st) {
    auto [ok, text] = call(state, "project_open", path);
    if (!ok) st.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
  st.counters["elements"] = static_cast<double>(n);
}
BENCHMARK(BM_ProjectOpenPixelEdits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// A photograph's stand-in: smooth colour fields under fine noise, which compresses about as a
// photo does (a plain gradient would inflate far faster).
std::string photo_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  cv::DecodedImage image = cv::make_image(width, height, cv::PixelLayout::Rgb);
  std::uint32_t noise = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      const unsigned n = (noise >> 24) & 31;
      image.data8[at] = static_cast<std::uint8_t>((x * 200 / width + seed * 37 + n) & 255);
      image.data8[at + 1] = static_cast<std::uint8_t>((y * 180 / height + n) & 255);
      image.data8[at + 2] = static_cast<std::uint8_t>(((x + y) * 120 / (width + height) + seed * 11 + n) & 255);
    }
  }
  auto png = cv::encode_png(image);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// The project of 20 image layers, saved by the dispatcher at `path`; an error text, or "".
std::string save_twenty_layers(Scratch& scratch, const std::string& path) {
  cv::app::AppState state;
  cv::json::Value layers = cv::json::Value::array();
  for (int i = 0; i < 20; ++i) {
    const std::string photo = scratch.write("photo-" + std::to_string(i) + ".png", photo_png(2000, 1500, i % 5));
    auto [ok, reply] = call(state, "image_import_path", photo);
    if (!ok) return reply;
    auto doc = cv::json::parse(reply);
    if (!doc) return "unreadable import reply";
    const std::string id = (*doc)["id"].get<std::string>();
    cv::json::Value params = cv::json::Value::object();
    params["width"] = 120;
    params["height"] = 90;
    params["max_colors"] = 24;
    params["dither"] = "ordered";
    params["cleanup_level"] = 1;
    params["resize_filter"] = "mitchell";
    params["brightness"] = 0.5;
    params["contrast"] = 0;
    params["saturation"] = 0;
    params["seed"] = 3;
    cv::json::Value generate = cv::json::Value::object();
    generate["doc_id"] = id;
    generate["params"] = std::move(params);
    if (auto [made, why] = call_with(state, "pattern_generate", std::move(generate)); !made) return why;
    cv::json::Value layer = cv::json::Value::object();
    layer["id"] = "layer-" + std::to_string(i);
    layer["name"] = "Photo " + std::to_string(i);
    layer["visible"] = true;
    layer["offset_x"] = 0;
    layer["offset_y"] = 0;
    layer["kind"] = "image";
    layer["backend_doc_id"] = id;
    layers.push_back(std::move(layer));
  }
  cv::json::Value save = cv::json::Value::object();
  save["path"] = path;
  save["title"] = "Twenty";
  save["fabric_count"] = 14;
  save["brand"] = "dmc";
  save["canvas"] = cv::json::Value::array({120, 90});
  save["layers"] = std::move(layers);
  scratch.files.push_back(path);
  auto [saved, why] = call_with(state, "project_save", std::move(save));
  return saved ? std::string() : why;
}

// Runs a fresh command driver on `calls` (a file of command lines), its replies discarded: whether
// it ended normally.
bool run_driver(const std::string& calls) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, calls.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  char program[] = CV_DISPATCH_PROGRAM;
  char* const argv[] = {program, nullptr};
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program, &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (started != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh driver opening the project: Arg 0 the million paint edits, 1 the 20 image layers, 2 the
// million backstitches (100,000 in the quick mode).
void BM_ProcessProjectOpen(benchmark::State& st) {
  Scratch scratch;
  if (scratch.dir.empty()) {
    st.SkipWithError("no scratch folder");
    return;
  }
  std::string path = scratch.dir + "/project.cvstudio";
  if (st.range(0) == 0) {
    path = scratch.write("edits.cvstudio", project_with(Elements::PaintEdits, 1'000'000));
  } else if (st.range(0) == 2) {
    const std::size_t n = std::getenv("CV_BENCH_QUICK") ? 100'000 : 1'000'000;
    path = scratch.write("stitches.cvstudio", project_with(Elements::Backstitches, n));
  } else if (const std::string why = save_twenty_layers(scratch, path); !why.empty()) {
    st.SkipWithError(why.c_str());
    return;
  }
  const std::string calls = scratch.write("calls.txt", "project_open\t{\"args\":{\"path\":\"" + path + "\"}}\n");
  for (auto _ : st) {
    if (!run_driver(calls)) st.SkipWithError("the driver did not end normally");
  }
}
BENCHMARK(BM_ProcessProjectOpen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
