// Closing the real window under Xvfb: the program's own start-up (`run_with`) with a private data
// folder, driven from a thread of the test's own.
//
//   cv-close-window unsaved <data dir> <photo> <out dir>
//     a chart in the editor and a text layer added with real clicks: the page tells the window it
//     holds unsaved work; the close button, Ctrl+W and Ctrl+Q each ask in the window's own dialog
//     (screenshot); "Cancel" keeps the window and the project; with the page hung in a loop the
//     question still comes, and "Close Without Saving" ends the process with status 0.
//   cv-close-window save <data dir> <photo> <out dir>
//     the same chart and change; "Save" in the question opens the page's save dialog: cancelled,
//     the window stays with its work unsaved; answered with a path, the project is written there
//     and the window closes (status 0; close_window.sh checks the file).
//   cv-close-window clean <data dir> <photo> <out dir>
//     the same chart, a change and then a save through the toolbar (the save dialog answered):
//     nothing is unsaved, and Ctrl+Q ends the process with status 0 without asking.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "program/run.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<cv::shell::DialogSeen> g_dialogs;
std::function<void(cv::shell::DialogAnswer)> g_answer;

// Waits until `n` dialogs have been shown.
bool wait_dialogs(std::size_t n, int seconds = 20) {
  std::unique_lock lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(seconds), [n] { return g_dialogs.size() >= n; });
}

// The number of a button of the last dialog shown, by its label (-1: none such).
int button_labelled(const std::string& label) {
  std::lock_guard lock(g_mu);
  if (g_dialogs.empty()) return -1;
  const auto& b = g_dialogs.back().buttons;
  for (std::size_t i = 0; i < b.size(); i++)
    if (b[i] == label) return static_cast<int>(i);
  return -1;
}

void answer(int button, const std::string& path = "") {
  std::function<void(cv::shell::DialogAnswer)> a;
  {
    std::lock_guard lock(g_mu);
    a = g_answer;
  }
  on_main([&] {
    a(cv::shell::DialogAnswer{path, button});
    return 0;
  });
}

bool unsaved_in_window() {
  return on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); });
}

bool wait_unsaved(bool wanted) {
  for (int i = 0; i < 100; i++) {
    if (unsaved_in_window() == wanted) return true;
    sleep_ms(50);
  }
  return false;
}

// A chart of the photo in the editor, through the browser tests' hook and the real core.
void open_editor() {
  std::string seed = chart_of_photo(g_photo, 40, 30, 10) + R"JS(
editor.dismissPixelArtHint();
router.go("editor");
for (let i = 0; i < 200 && !document.querySelector(".stitch-canvas"); i++) await new Promise((r) => setTimeout(r, 50));
return { editor: Boolean(document.querySelector('[data-screen="editor"] .stitch-canvas')), unsaved: editor.unsaved,
  tells: typeof window.__CV_BRIDGE__.setUnsaved };
)JS";
  auto v = eval(seed);
  check(v.value("editor", false), "the editor shows the chart: " + v.dump());
  check(v.contains("unsaved") && v["unsaved"] == false && str(v, "tells") == "function",
        "a freshly opened chart holds nothing unsaved, and the bridge can tell the window so");
  check(!unsaved_in_window(), "the window holds nothing unsaved");
}

void add_text_layer() {
  click(eval(std::string(kButtonCentre) + "return centre(\"+ Add ▾\");"));
  sleep_ms(200);
  click(eval(R"JS(
const b = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === "T Text");
const r = b.getBoundingClientRect();
return [r.x + r.width / 2, r.y + r.height / 2];)JS"));
  auto v = eval(R"JS(
const { editor } = window.__cvTest;
for (let i = 0; i < 100 && editor.project.layers.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
return { layers: editor.project.layers.map((l) => l.kind), unsaved: editor.unsaved };)JS");
  check(v.dump() == R"({"layers":["image","text"],"unsaved":true})",
        "a click on \"T Text\" adds a text layer, unsaved: " + v.dump());
}

void expect_question(std::size_t n, const std::string& how) {
  check(wait_dialogs(n), how + " asks");
  std::lock_guard lock(g_mu);
  if (g_dialogs.size() < n) return;
  const auto& d = g_dialogs[n - 1];
  check(d.kind == "close" && d.message == "Close without saving?" &&
            d.buttons == std::vector<std::string>{"Cancel", "Close Without Saving", "Save"},
        how + ": the window's own question: " + d.kind + " \"" + d.message + "\"");
}

void still_open(const std::string& how) {
  sleep_ms(400);
  auto v = eval(
      "const { editor, router } = window.__cvTest; return { screen: router.current, layers: editor.project.layers.length };");
  check(v.dump() == R"({"layers":2,"screen":"editor"})",
        "after \"Cancel\" (" + how + ") the window and the project are still there: " + v.dump());
}

void unsaved_phase() {
  open_editor();
  add_text_layer();
  check(wait_unsaved(true), "the page told the window it holds unsaved work");

  on_main([] {
    cv::shell::request_close(*g_app);
    return 0;
  });
  expect_question(1, "the close button");
  sleep_ms(800);
  screenshot(g_out + "/window-close-question.png");
  answer(button_labelled("Cancel"));
  still_open("close button");

  on_main([] {
    cv::shell::press_control_key(*g_app, 'w');
    return 0;
  });
  expect_question(2, "Ctrl+W");
  answer(button_labelled("Cancel"));
  still_open("Ctrl+W");

  // A page that hangs cannot hold the closing up: the window asks by itself.
  eval("setTimeout(() => { for (;;) {} }, 100); return null;");
  sleep_ms(600);
  on_main([] {
    cv::shell::press_control_key(*g_app, 'q');
    return 0;
  });
  expect_question(3, "Ctrl+Q with the page hung");
  if (g_failures != 0) finish();
  std::printf("unsaved: closing without saving\n");
  std::fflush(stdout);
  answer(button_labelled("Close Without Saving"));
  sleep_ms(5000);
  check(false, "the window closed after \"Close Without Saving\"");
}

void save_phase() {
  open_editor();
  add_text_layer();
  check(wait_unsaved(true), "the page told the window it holds unsaved work");

  // "Save", then the save dialog cancelled: the window and its unsaved work stay.
  on_main([] {
    cv::shell::request_close(*g_app);
    return 0;
  });
  expect_question(1, "the close button");
  answer(button_labelled("Save"));
  check(wait_dialogs(2), "\"Save\" in the question opens the save dialog");
  {
    std::lock_guard lock(g_mu);
    if (g_dialogs.size() >= 2)
      check(g_dialogs[1].kind == "save" && g_dialogs[1].title == "Save pattern",
            "the page's own save dialog: " + g_dialogs[1].kind + " \"" + g_dialogs[1].title + "\"");
  }
  answer(-1, "");
  sleep_ms(1500);
  auto v = eval(
      "const { editor, router } = window.__cvTest; return { screen: router.current, layers: "
      "editor.project.layers.length, unsaved: editor.unsaved };");
  check(v.dump() == R"({"layers":2,"screen":"editor","unsaved":true})",
        "the save dialog cancelled: the window stays with its work unsaved: " + v.dump());
  check(unsaved_in_window(), "the window still holds unsaved work");

  // "Save" again, and the dialog answered with a path: written, then the window closes.
  on_main([] {
    cv::shell::request_close(*g_app);
    return 0;
  });
  expect_question(3, "the close button again");
  answer(button_labelled("Save"));
  check(wait_dialogs(4), "the save dialog opened again");
  if (g_failures != 0) finish();
  std::printf("save: saving before closing\n");
  std::fflush(stdout);
  answer(-1, g_dir + "/saved-on-close.cvstudio");
  sleep_ms(10000);
  check(false, "the window closed once the project was saved");
}

void clean_phase() {
  open_editor();
  add_text_layer();
  check(wait_unsaved(true), "the page told the window it holds unsaved work");
  // Saving through the toolbar: the save dialog is answered with a path.
  click(eval(R"JS(
const b = document.querySelector('button[aria-label="Save"]');
const r = b.getBoundingClientRect();
return [r.x + r.width / 2, r.y + r.height / 2];)JS"));
  check(wait_dialogs(1), "the save dialog opened");
  answer(-1, g_dir + "/closing.cvstudio");
  check(wait_unsaved(false), "after the save the page told the window nothing is unsaved");
  if (g_failures != 0) finish();
  std::printf("clean: Ctrl+Q\n");
  std::fflush(stdout);
  on_main([] {
    cv::shell::press_control_key(*g_app, 'q');
    return 0;
  });
  sleep_ms(5000);
  check(false, "Ctrl+Q closed the window at once");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-close-window unsaved|save|clean")) return 2;
  static cv::shell::TestHooks hooks;
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> a) {
    std::printf("dialog shown: %s \"%s\"\n", seen.kind.c_str(), seen.message.c_str());
    std::fflush(stdout);
    if (g_phase == "clean" && seen.kind == "close") {
      std::printf("FAIL a project with nothing unsaved was asked about\n");
      std::fflush(stdout);
      std::_Exit(1);
    }
    std::lock_guard lock(g_mu);
    g_dialogs.push_back(seen);
    g_answer = std::move(a);
    g_cv.notify_all();
  };
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (g_phase == "unsaved") unsaved_phase();
    else if (g_phase == "save") save_phase();
    else if (g_phase == "clean") clean_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
