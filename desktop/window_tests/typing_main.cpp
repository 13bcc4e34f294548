// Typing in the real window under Xvfb as a person types: keys and clicks are real X input
// through the X test extension, so the window hands them to the page the way it hands a
// person's, keys one at a time and a click at once.
//
//   cv-typing-window typing <data dir> <photo> <out dir>
//     on a 240 x 160 chart of the photo with a text layer on top, the Content field's text is
//     selected and "Lena 1984" typed 30 ms a key, and the Size slider clicked right after the
//     last key; then the same for the layer's name; then both again with the page kept busy
//     while the keys are typed (the click then reaches it before the last keys). Every key is
//     kept, in order: in the field, in the layer and in the layer list. A screenshot after each.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <cstdio>
#include <string>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "window_driver.hpp"

#include "x_input.hpp"

namespace {

using namespace window_test;

constexpr const char* kTyped = "Lena 1984";
constexpr int kKeyGapMs = 30;

// Types the text a key every kKeyGapMs, then clicks the point at once.
void type_then_click(const std::string& text, const cv::json::Value& at) {
  const auto point = on_screen(at);
  for (const char c : text) {
    const auto [sym, upper] = key_of(c);
    x_key(sym, upper);
    sleep_ms(kKeyGapMs);
  }
  x_click_at(point);
}

// The events the page took, for the record when a check fails; the text layer's Content field.
const char* kEventLog = R"JS(
const contentField = () => [...document.querySelectorAll("label.field-label")].find((l) => l.textContent.trim().startsWith("Content"))?.querySelector("textarea");
if (!window.__typingLog) {
window.__typingLog = [];
for (const type of ["keydown", "pointerdown", "input", "focusin", "focusout"]) {
  document.addEventListener(type, (e) => window.__typingLog.push([type, e.key ?? e.target?.getAttribute?.("aria-label") ?? e.target?.tagName, Math.round(e.timeStamp), Math.round(performance.now())]), true);
}
}
)JS";

// The page kept busy for `ms` from now (as a slow machine's frames after the first keys are).
void keep_page_busy(int ms) {
  if (ms > 0) {
    page("setTimeout(() => { const until = performance.now() + " + std::to_string(ms) +
         "; while (performance.now() < until); }, 0); return true;");
  }
}

// With the page kept busy for `busy_ms` from the first key, types the text and clicks `size` at
// once; answers, once the page has had time to take it all, what the page script `read` answers
// (with the page's event log and its Content field at hand).
cv::json::Value typed_then_clicked(int busy_ms, const cv::json::Value& size, const std::string& read) {
  keep_page_busy(busy_ms);
  type_then_click(kTyped, size);
  sleep_ms(2500);
  return page(std::string(kEventLog) + read);
}

// Opens the editor on a chart of the photo with a text layer on top; answers where the Size
// slider is.
cv::json::Value text_layer() {
  return page(chart_of_photo(g_photo, 240, 160, 24) + kEventLog + R"JS(
window.__typingLog.length = 0;
router.go("editor");
await until(() => document.querySelector("[data-screen=editor] canvas.stitch-canvas"), "the editor");
byText("+ Add ▾").click();
(await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Text")), "the add menu")).click();
await until(() => contentField(), "the Content field");
const size = await until(() => document.querySelector('input[type=range][aria-label="Size"]'), "the Size slider");
size.scrollIntoView({ block: "center" });
const r = size.getBoundingClientRect();
return [r.x + r.width / 2, r.y + r.height / 2];)JS");
}

// The Content field's text selected (clicked, Control+A), typed over, the Size slider clicked
// right after the last key.
void content(const std::string& how, int busy_ms) {
  const auto size = text_layer();
  auto field = page(std::string(kEventLog) + R"JS(
const r = contentField().getBoundingClientRect();
return [r.x + r.width / 2, r.y + r.height / 2];)JS");
  x_click(field);
  sleep_ms(400);
  x_key(XK_a, false, true);
  sleep_ms(400);
  auto got = typed_then_clicked(busy_ms, size, R"JS(
const layer = window.__cvTest.editor.activeLayer;
return { field: contentField().value, content: layer.content, name: layer.name, log: window.__typingLog };)JS");
  check(str(got, "field") == kTyped && str(got, "content") == kTyped && str(got, "name") == kTyped,
        "every key typed in Content " + how + " is kept when the Size slider is clicked right after: " + got.dump());
  screenshot(g_out + "/content-" + std::to_string(busy_ms) + ".png");
}

// The layer's name field opened (a double-click on the name), its text typed over, the Size slider
// clicked right after the last key.
void layer_name(const std::string& how, int busy_ms) {
  const auto size = text_layer();
  page(R"JS(
const row = [...document.querySelectorAll(".layer-row")].find((r) => r.textContent.includes("Text"));
row.querySelector(".name").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
await until(() => document.querySelector('input[aria-label="Layer name"]') === document.activeElement, "the name field");
return true;)JS");
  sleep_ms(300);
  auto got = typed_then_clicked(busy_ms, size, R"JS(
const layer = window.__cvTest.editor.activeLayer;
const names = [...document.querySelectorAll(".layer-row .name")].map((e) => e.textContent.trim());
return { name: layer.name, content: layer.content, listed: names.includes(layer.name), log: window.__typingLog };)JS");
  check(str(got, "name") == kTyped && str(got, "content") == "Text" && got.value("listed", false),
        "every key of a layer's new name typed " + how +
            " is kept when the Size slider is clicked right after: " + got.dump());
  screenshot(g_out + "/name-" + std::to_string(busy_ms) + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-typing-window typing")) return 2;
  static cv::shell::TestHooks hooks;
  run_window_test(g_dir + "/data", 150, hooks, [] {
    if (!open_x_input()) return;
    if (g_phase != "typing") {
      check(false, "unknown phase " + g_phase);
      return;
    }
    for (const auto& [how, busy_ms] :
         {std::pair<std::string, int>{"30 ms a key", 0}, {"30 ms a key on a busy page", 800}}) {
      content(how, busy_ms);
      layer_name(how, busy_ms);
    }
  });
}
