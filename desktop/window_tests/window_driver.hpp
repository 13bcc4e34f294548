#pragma once
// What the window tests share: checks printed as they go, running a function on the
// toolkit's thread from the test's own, page scripts with their results, clicks as the pointer
// delivers them, and screenshots of the screen. A test sets `window_test::g_app` once the page has
// loaded and drives the window from a thread of its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "program/run.hpp"

namespace window_test {

inline std::string g_phase;
// The folders and photo of a run: <data dir> <photo> <out dir> after the phase (read_args).
inline std::string g_dir, g_photo, g_out;
inline cv::shell::Application* g_app = nullptr;
inline int g_failures = 0;

inline void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

[[noreturn]] inline void finish() {
  std::printf("%s: %d failure(s)\n", g_phase.c_str(), g_failures);
  std::fflush(stdout);
  std::_Exit(g_failures == 0 ? 0 : 1);
}

// A string member of a page result, or "<missing>".
inline std::string str(const cv::json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string("<missing>");
}

// Runs `f` on the main thread (the toolkit's) and waits for it.
template <class F>
auto on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p);
        (**t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::packaged_task<R()>>(task));
  return result.get();
}

// Runs an async function body in the page; answers its result as JSON (a failure ends the run).
inline cv::json::Value eval(const std::string& body) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answer = done->get_future();
  on_main([&] {
    cv::shell::evaluate(*g_app, body, [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    return 0;
  });
  auto [ok, text] = answer.get();
  if (!ok) {
    check(false, "page script: " + text);
    finish();
  }
  auto parsed = cv::json::parse(text);
  if (!parsed) {
    check(false, "page result is JSON: " + text);
    finish();
  }
  return *parsed;
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pointer input reaches the page on its own way, not in order with the scripts run in it: each
// click or drag is given time to be handled before the next script looks.
inline constexpr int kSettleMs = 350;

// A left click at page coordinates given as [x, y].
inline void click(const cv::json::Value& at) {
  double x = at.at(0).get<double>(), y = at.at(1).get<double>();
  on_main([x, y] {
    cv::shell::click(*g_app, x, y);
    return 0;
  });
  sleep_ms(kSettleMs);
}

// A drag with the left button held from one point to another ([x, y] each), in ten steps.
inline void drag(const cv::json::Value& from, const cv::json::Value& to) {
  std::vector<std::pair<double, double>> points;
  const double ax = from.at(0).get<double>(), ay = from.at(1).get<double>();
  const double bx = to.at(0).get<double>(), by = to.at(1).get<double>();
  for (int i = 0; i <= 10; ++i) points.emplace_back(ax + (bx - ax) * i / 10, ay + (by - ay) * i / 10);
  on_main([points] {
    cv::shell::drag(*g_app, points);
    return 0;
  });
  sleep_ms(kSettleMs);
}

// The main window's absolute position and size on the X screen: of the windows whose title ends
// in "Corvane Studio" in xwininfo's tree (the title names the project first), the largest (GTK
// also makes small helper windows).
inline bool window_geometry(int& x, int& y, int& w, int& h) {
  FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r");
  if (!p) return false;
  const std::regex row(R"re("[^"]*Corvane Studio".*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re");
  char line[512];
  long best = -1;
  while (std::fgets(line, sizeof line, p)) {
    std::cmatch m;
    if (!std::regex_search(line, m, row)) continue;
    const int cw = std::stoi(m[1]), ch = std::stoi(m[2]);
    if (static_cast<long>(cw) * ch <= best) continue;
    best = static_cast<long>(cw) * ch;
    w = cw;
    h = ch;
    x = std::stoi(m[3]);
    y = std::stoi(m[4]);
  }
  pclose(p);
  return best > 0;
}

inline void screenshot(const std::string& path) {
  std::string cmd = "import -window root '" + path + "'";
  check(std::system(cmd.c_str()) == 0, "screenshot " + path);
}

// Page script: waits for the browser tests' hook (window.__cvTest).
inline constexpr const char* kWaitHook = R"JS(
for (let i = 0; i < 400 && !window.__cvTest; i++) await new Promise((r) => setTimeout(r, 50));
if (!window.__cvTest) throw new Error("the test hook did not load");
)JS";

// Page script: `centre(text)` answers the centre of the button showing that text, scrolled into view.
inline constexpr const char* kButtonCentre = R"JS(
const centre = (text) => {
  const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === text);
  if (!b) throw new Error("no button " + text);
  b.scrollIntoView({ block: "center" });
  const r = b.getBoundingClientRect();
  return [r.x + r.width / 2, r.y + r.height / 2];
};
)JS";

// Page script: once the browser tests' hook is there, the photo imported through the real core
// and opened in the editor as a chart of the size and colours given (`editor`, `ipc` and `router`
// are in scope for what the caller adds).
inline std::string chart_of_photo(const std::string& photo, int width, int height, int colours) {
  return std::string(kWaitHook) + "const PHOTO = " + cv::json::quote(photo) + ";\n" +
         "const { editor, ipc, router } = window.__cvTest;\n"
         "const doc = await ipc.image.importPath(PHOTO);\n"
         "const params = { ...doc.params, width: " +
         std::to_string(width) + ", height: " + std::to_string(height) + ", max_colors: " + std::to_string(colours) +
         " };\n"
         "editor.loadDocument({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });\n";
}

// Pointer targets in the page: the centre of a button (by its text, aria-label or title), of an
// element, of a chart cell or of a chart vertex (page coordinates).
inline constexpr const char* kPointer = R"JS(
// The text a person reads on an element (pictures hidden from assistive technology left out).
const shownText = (e) => {
  const copy = e.cloneNode(true);
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return copy.textContent.trim();
};
const byText = (text, root = document) =>
  [...root.querySelectorAll("button, [role=button]")].find((e) =>
    shownText(e) === text || e.getAttribute("aria-label") === text || e.getAttribute("title") === text ||
    [...e.querySelectorAll(".heading")].some((h) => h.textContent.trim() === text));
const centreOf = (el) => {
  if (!el) throw new Error("nothing to point at");
  el.scrollIntoView({ block: "center", inline: "center" });
  const r = el.getBoundingClientRect();
  return [r.x + r.width / 2, r.y + r.height / 2];
};
const centre = (text) => {
  const b = byText(text);
  if (!b) throw new Error("no button " + text);
  return centreOf(b);
};
const chartAt = (x, y, vertex) => {
  const r = document.querySelector('[data-screen="editor"] .chart-frame').getBoundingClientRect();
  const p = window.__cvTest.editor.pattern;
  const c = vertex ? 0 : 0.5;
  return [r.x + ((x + c) * r.width) / p.width, r.y + ((y + c) * r.height) / p.height];
};
const until = async (test, what) => {
  for (let i = 0; i < 400; i++) {
    const v = test();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out waiting for " + what);
};
)JS";

// Runs a page script with the pointer targets above at hand.
inline cv::json::Value page(const std::string& body) { return eval(std::string(kPointer) + body); }

// The hook script that makes the page load the browser tests' hook.
inline constexpr const char* kHookFlag = "Object.defineProperty(window, '__CV_TEST_HOOK__', { value: true });";

// Reads a window test program's arguments, <phase> <data dir> <photo> <out dir>, into g_phase,
// g_dir, g_photo and g_out; false, after the usage line on standard error, when some are missing.
inline bool read_args(int argc, char** argv, const char* usage) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <data dir> <photo> <out dir>\n", usage);
    return false;
  }
  g_phase = argv[1];
  g_dir = argv[2];
  g_photo = argv[3];
  g_out = argv[4];
  return true;
}

// Ends a stuck run: after `seconds`, "FAIL timed out" and status 3.
inline void start_watchdog(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("FAIL timed out\n");
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();
}

// Runs the program's own start-up (`run_with`) with the test's hooks: a watchdog that ends a
// stuck run with status 3, the web view's data in `data_dir`, the page's console on standard
// output, the browser tests' hook in the page, and `drive` on a thread of its own once the page
// has first loaded (the run ends with `finish` after it). Dialog and print hooks are the caller's.
[[noreturn]] inline void run_window_test(const std::string& data_dir, int watchdog_seconds, cv::shell::TestHooks& hooks,
                                         std::function<void()> drive) {
  start_watchdog(watchdog_seconds);
  static std::function<void()> s_drive;
  s_drive = std::move(drive);
  hooks.data_directory = data_dir;
  hooks.console_to_stdout = true;
  hooks.user_script = kHookFlag;
  // The test's photo is imported as if the user had chosen it in the open dialog.
  hooks.chosen_paths.push_back(g_photo);
  hooks.on_page_loaded = [](cv::shell::Application& app) {
    static bool started = false;
    if (started) return;
    started = true;
    g_app = &app;
    std::thread([] {
      s_drive();
      finish();
    }).detach();
  };
  cv::shell::install_test_hooks(hooks);
  cv::app::run_with(cv::app::RunHooks{});
  std::_Exit(0);
}

}  // namespace window_test
