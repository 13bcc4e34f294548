#pragma once
// What the shell's window tests share: checks printed as they go, running a function on the
// toolkit's thread from the test's own, page scripts with their results, clicks as the pointer
// delivers them, and screenshots of the screen. A test sets `window_test::g_app` once the page has
// loaded and drives the window from a thread of its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <glib.h>

#include "cv/json.hpp"
#include "cv/shell/shell.hpp"

namespace window_test {

inline std::string g_phase;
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

// A left click at page coordinates given as [x, y].
inline void click(const cv::json::Value& at) {
  double x = at.at(0).get<double>(), y = at.at(1).get<double>();
  on_main([x, y] {
    cv::shell::click(*g_app, x, y);
    return 0;
  });
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

// The hook script that makes the page load the browser tests' hook.
inline constexpr const char* kHookFlag = "Object.defineProperty(window, '__CV_TEST_HOOK__', { value: true });";

}  // namespace window_test
