// project_open through the dispatcher, of a project whose one layer carries 1,000,000 paint
// edits (100,000 in the quick mode of the test run): reading, the reply and its JSON text.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "cv/doc.hpp"
#include "cv/json.hpp"
#include "lib/invoke.hpp"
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

void BM_ProjectOpenPixelEdits(benchmark::State& st) {
  const std::size_t n = std::getenv("CV_BENCH_QUICK") ? 100'000 : 1'000'000;
  char dir[] = "/tmp/cv-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    st.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = std::string(dir) + "/edits.cvstudio";
  std::ofstream(path, std::ios::binary) << project_with_edits(n);
  cv::json::Value args = cv::json::Value::object();
  args["path"] = path;
  cv::json::Value body = cv::json::Value::object();
  body["args"] = args;
  cv::app::AppState state;
  for (auto _ : st) {
    cv::app::CallBody b;
    b.value = body;
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto fut = done->get_future();
    cv::app::invoke_handler(state, "project_open", std::move(b),
                            {[done](std::string j) { done->set_value({true, std::move(j)}); },
                             [done](std::string m) { done->set_value({false, std::move(m)}); }});
    auto [ok, text] = fut.get();
    if (!ok) st.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
  st.counters["edits"] = static_cast<double>(n);
  std::remove(path.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_ProjectOpenPixelEdits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
