#pragma once
// Helpers of the command-layer tests: calling the dispatcher with JSON text and waiting for the
// answer, small synthetic images, and scratch folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cv/doc.hpp"
#include "cv/image.hpp"
#include "cv/json.hpp"
#include "program/invoke.hpp"
#include "state/app_state.hpp"

namespace cv::app::test {

struct Answer {
  bool handled = true;
  bool ok = false;
  std::string text;            // the reply JSON, or the rejection text
  bool before_return = false;  // answered before invoke_handler returned
  int answers = 0;             // how many times the channel was used (after a short grace time)
};

inline Answer call_body(AppState& state, std::string_view name, CallBody body) {
  struct Shared {
    std::promise<void> done;
    std::atomic<int> count{0};
    std::atomic<bool> returned{false};
    bool before = false;
    bool ok = false;
    std::string text;
  };
  auto s = std::make_shared<Shared>();
  auto settle = [s](bool ok, std::string text) {
    if (s->count.fetch_add(1) == 0) {
      s->ok = ok;
      s->text = std::move(text);
      s->before = !s->returned.load();
      s->done.set_value();
    }
  };
  ReplyChannel reply{[settle](std::string j) { settle(true, std::move(j)); },
                     [settle](std::string m) { settle(false, std::move(m)); }};
  auto fut = s->done.get_future();
  const bool handled = invoke_handler(state, name, std::move(body), std::move(reply));
  s->returned = true;
  Answer a;
  a.handled = handled;
  if (!handled) return a;
  if (fut.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << name;
    return a;
  }
  a.ok = s->ok;
  a.text = s->text;
  a.before_return = s->before;
  a.answers = s->count.load();
  return a;
}

// `body` is the call's JSON text; an empty text sends no body.
inline Answer call(AppState& state, std::string_view name, std::string_view body = "") {
  CallBody b;
  if (!body.empty()) {
    auto v = json::parse(body);
    if (!v) {
      ADD_FAILURE() << "bad test JSON: " << v.error() << " in " << body;
      return {};
    }
    b.value = std::move(v).value();
  }
  return call_body(state, name, std::move(b));
}

// {"args": <args>} as text.
inline std::string with_args(const json::Value& args) {
  json::Value o = json::Value::object();
  o["args"] = args;
  return o.dump();
}

inline json::Value parse_or_die(const std::string& text) {
  auto v = json::parse(text);
  if (!v) {
    ADD_FAILURE() << "reply is not JSON: " << text.substr(0, 200);
    return json::Value();
  }
  return std::move(v).value();
}

// A w × h image whose pixel (x, y) is fill(x, y) (RGB).
inline DecodedImage rgb_image(std::uint32_t w, std::uint32_t h,
                              const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& fill) {
  DecodedImage img = make_image(w, h, PixelLayout::Rgb);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto c = fill(x, y);
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
      img.data8[i] = c[0];
      img.data8[i + 1] = c[1];
      img.data8[i + 2] = c[2];
    }
  }
  return img;
}

inline std::vector<std::uint8_t> png_bytes(const DecodedImage& img) {
  auto png = encode_png(img);
  EXPECT_TRUE(png.ok());
  return png ? std::move(png).value() : std::vector<std::uint8_t>{};
}

// A grey image (cheap to make at any size).
inline std::vector<std::uint8_t> grey_png(std::uint32_t w, std::uint32_t h) {
  DecodedImage img = make_image(w, h, PixelLayout::Grey);
  for (std::size_t i = 0; i < img.data8.size(); ++i) img.data8[i] = static_cast<std::uint8_t>(i * 7);
  return png_bytes(img);
}

// Four quadrants of clearly different colours: red, green / blue, yellow.
inline DecodedImage quadrants(std::uint32_t w, std::uint32_t h) {
  return rgb_image(w, h, [w, h](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {220, 20, 30};
    if (right && !bottom) return {20, 180, 40};
    if (!right && bottom) return {30, 40, 200};
    return {240, 220, 20};
  });
}

inline json::Value import_args(const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& filename) {
  json::Value a = json::Value::object();
  a["bytes"] = bytes;
  if (filename) a["filename"] = *filename;
  return a;
}

// Imports the bytes and returns the reply (asserting success).
inline json::Value import_ok(AppState& state, const std::vector<std::uint8_t>& bytes,
                             const std::optional<std::string>& filename = std::nullopt) {
  auto a = call(state, "image_import", with_args(import_args(bytes, filename)));
  EXPECT_TRUE(a.ok) << a.text;
  return a.ok ? parse_or_die(a.text) : json::Value();
}

inline json::Value params_json(std::uint32_t w, std::uint32_t h, std::uint32_t colors = 4,
                               std::string_view dither = "none") {
  json::Value p = json::Value::object();
  p["width"] = w;
  p["height"] = h;
  p["max_colors"] = colors;
  p["dither"] = std::string(dither);
  p["cleanup_level"] = 0;
  p["resize_filter"] = "nearest";
  p["brightness"] = 0;
  p["contrast"] = 0;
  p["saturation"] = 0;
  p["seed"] = 0;
  p["brand"] = "dmc";
  return p;
}

inline Answer generate(AppState& state, const std::string& id, const json::Value& params) {
  json::Value a = json::Value::object();
  a["doc_id"] = id;
  a["params"] = params;
  return call(state, "pattern_generate", with_args(a));
}

inline json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> kv) {
  json::Value o = json::Value::object();
  for (const auto& [k, v] : kv) o[k] = v;
  return o;
}

inline std::string id_of(const json::Value& reply) { return reply["id"].get<std::string>(); }

// An imported document with a generated chart.
inline std::string doc_with_chart(AppState& state, std::uint32_t w = 12, std::uint32_t h = 9) {
  const auto id = id_of(import_ok(state, png_bytes(quadrants(40, 30)), "rose.png"));
  auto g = generate(state, id, params_json(w, h, 4));
  EXPECT_TRUE(g.ok) << g.text;
  return id;
}

// The arguments of a project save of `layers` to `path`.
inline json::Value project_args(const std::string& path, const json::Value& layers) {
  return obj({{"path", path},
              {"title", "Garden"},
              {"author", nullptr},
              {"fabric_count", 16},
              {"brand", "anchor"},
              {"canvas", {30, 20}},
              {"layers", layers}});
}

// Driver lines that import the photo at `photo` and save a project titled `title` with `layers`
// image layers of it to `path`.
inline std::string save_script(const std::string& photo, const std::string& path, const std::string& title,
                               int layers) {
  json::Value list = json::Value::array();
  for (int i = 0; i < layers; ++i) {
    list.push_back(obj({{"id", std::string("l").append(std::to_string(i))},
                        {"name", "Photo"},
                        {"visible", true},
                        {"offset_x", 0},
                        {"offset_y", 0},
                        {"kind", "image"},
                        {"backend_doc_id", "$DOC"}}));
  }
  json::Value args = project_args(path, list);
  args["title"] = title;
  return "image_import_path\t" + with_args(obj({{"path", photo}})) + "\nproject_save\t" + with_args(args) + "\n";
}

// A visible image layer "p" at no offset, of the document `doc`.
inline json::Value image_layer(const std::string& doc) {
  return obj({{"id", "p"},
              {"name", "p"},
              {"visible", true},
              {"offset_x", 0},
              {"offset_y", 0},
              {"kind", "image"},
              {"backend_doc_id", doc}});
}

// A driver line that saves to `path` the project of one image layer, the document that the driver
// script names "$DOC".
inline std::string project_save_line(const std::string& path) {
  return "project_save\t" + with_args(project_args(path, json::Value::array({image_layer("$DOC")}))) + "\n";
}

// The arguments of a plain export of the document's own chart to `path`.
inline json::Value export_args(const std::string& doc, const std::string& path) {
  return obj({{"doc_id", doc},
              {"path", path},
              {"paper", "a4"},
              {"fabric_count", 14},
              {"overlap_stitches", 0},
              {"cells_per_page_x", 60},
              {"cells_per_page_y", 80}});
}

inline bool file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A fresh scratch folder, removed with its content at the end of the test.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    char tmpl[] = "/tmp/cv-app-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::string file(std::string_view name) const { return (path / std::string(name)).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Whether a process's address space can be limited: a build with AddressSanitizer reserves
// terabytes of it for its shadow memory.
inline constexpr bool kAddressSpaceCanBeLimited =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif

// Runs the command driver with `script` on standard input; returns its output lines and exit
// status (-1 when it did not exit normally). `wrapper` goes in front of the driver's name, for
// example "timeout -s KILL 30 prlimit --as=2147483648" to bound its time and memory (in a
// sanitizer build the address-space limit is left out; the time limit stays). `args` go after it.
inline std::pair<std::vector<std::string>, int> run_driver(const std::string& script, std::string wrapper = "",
                                                           const std::string& args = "") {
  if (!kAddressSpaceCanBeLimited) {
    const auto at = wrapper.find("prlimit --as=");
    if (at != std::string::npos) wrapper.erase(at, wrapper.find(' ', at + 13) - at);
  }
  ScratchDir dir;
  write_text(dir.file("in.txt"), script);
  const std::string cmd = wrapper + " '" + CV_DISPATCH_EXE + "' " + args + " < '" + dir.file("in.txt") + "' > '" +
                          dir.file("out.txt") + "'";
  const int status = std::system(cmd.c_str());
  std::vector<std::string> lines;
  std::string out = read_text(dir.file("out.txt")), line;
  for (char c : out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Writes to `path` a project file of one image layer, a small photo with `chart` as its stored
// chart.
inline void write_project_holding(const std::string& path, const Pattern& chart) {
  Project p;
  p.title = "Stored chart";
  p.fabric_count = 14;
  p.created_at = p.modified_at = "@1";
  Layer layer;
  layer.id = layer.name = "photo";
  ImageBody body;
  body.source.data = png_bytes(quadrants(6, 4));
  body.source.mime_type = "image/png";
  body.pattern = chart;
  layer.body = std::move(body);
  p.layers.push_back(std::move(layer));
  write_text(path, *to_json_bytes(p));
}

// Opens a project file (written to `path`) of one image layer, a small photo with `chart` as its
// stored chart, as the user would; the id of the layer's new document, or "" with a failure.
inline std::string open_project_holding(AppState& state, const std::string& path, const Pattern& chart) {
  write_project_holding(path, chart);
  auto opened = call(state, "project_open", with_args(obj({{"path", path}})));
  EXPECT_TRUE(opened.ok) << opened.text.substr(0, 200);
  return opened.ok ? parse_or_die(opened.text)["layers"][0]["backend_doc_id"].get<std::string>() : std::string();
}

// The document held under `id` (copied under the lock).
template <class F>
auto with_doc(AppState& state, const std::string& id, F f) {
  std::lock_guard lock(state.mutex);
  auto it = state.documents.find(id);
  EXPECT_NE(it, state.documents.end()) << id;
  return f(it->second);
}

}  // namespace cv::app::test
