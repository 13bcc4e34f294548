// Typing in the real window under Xvfb as a person types: keys and clicks are real X input
// through the X test extension, so the window hands them to the page the way it hands a
// person's: keys one at a time, and a click only once the keys typed before it have reached the
// page.
//
//   cv-typing-window typing <data dir> <photo> <out dir>
//     on a 240 x 160 chart of the photo with a text layer on top, the Content field's text is
//     selected and "Lena 1984" typed 30 ms a key, and the Size slider clicked right after the
//     last key; then the same for the layer's name; then both again with the page kept busy
//     while the keys are typed (the window then holds the click until the last keys are in). Every
//     key is kept, in order: in the field, in the layer and in the layer list. A screenshot after each.
//
//   cv-typing-window content|name|filter <data dir> <photo> <out dir>
//     the same chart and text layer; a text field's text selected and "Lena 1984" typed 10, 20 and
//     30 ms a key, and at once a click on another layer's row, on a slider or on a button, ten
//     times each: every key is kept every time. The fields: the text layer's Content, the layer's
//     name (its field opened by a double-click) and the legend's filter of replacement threads.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <cstdio>
#include <string>
#include <vector>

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

// Page script: the fields and the places clicked right after the keys, with `textId` the text
// layer's id; each place answers its centre (page coordinates, `centreOf` of kPointer).
const char* kPlaces = R"JS(
const { editor } = window.__cvTest;
const rowOf = (id) => [...document.querySelectorAll(".layer-row")].find((r) => r.dataset.layer === id);
const places = {
  row: () => centreOf([...document.querySelectorAll(".layer-row")].find((r) => r.dataset.layer !== textId).querySelector(".name")),
  slider: () => centreOf(document.querySelector('input[type=range][aria-label="Size"]') ?? document.querySelector("input[type=range]")),
  button: () => centreOf([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Grid")),
};
const fields = {
  content: () => [...document.querySelectorAll("label.field-label")].find((l) => l.textContent.trim().startsWith("Content"))?.querySelector("textarea"),
  name: () => document.querySelector('input[aria-label="Layer name"]'),
  filter: () => document.querySelector(".picker.replace input.filter"),
};
)JS";

// Opens the field of the phase with its text selected, the text layer active; answers where the
// place to click is.
cv::json::Value ready_field(const std::string& text_id, const std::string& place) {
  return page("const textId = " + cv::json::quote(text_id) + "; const phase = " + cv::json::quote(g_phase) + ";" +
              kPlaces + kEventLog + R"JS(
window.__typingLog.length = 0;
editor.mode = "realistic";
editor.selectLayer(textId);
if (phase === "content") {
  editor.updateLayer(textId, (l) => ({ ...l, content: "Text", name: "Text" }));
} else if (phase === "name") {
  editor.setLayerName(textId, "Text");
  await until(() => rowOf(textId), "the text layer's row");
  rowOf(textId).querySelector(".name").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
} else {
  editor.selectedTool = "color";
  editor.selectedThread = editor.pattern.brand + ":" + editor.pattern.palette[0].code;
}
// The field may be made anew as the layer list settles: the one in the page is the one typed in.
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));
await until(() => fields[phase](), "the field");
for (let i = 0; i < 3; i++) {
  await frame();
  const field = fields[phase]();
  if (document.activeElement !== field) field.focus();
  if (phase === "filter" && field.value !== "") {
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  field.select();
}
await frame();
if (document.activeElement !== fields[phase]())
  throw new Error("the field has no focus: " + document.activeElement?.outerHTML?.slice(0, 80) + " " + JSON.stringify(window.__typingLog));
return places[)JS" +
              cv::json::quote(place) + "]();");
}

// What the phase's field kept, once every key has come (or 1.5 s have passed).
std::string kept(const std::string& text_id) {
  const auto v = page("const textId = " + cv::json::quote(text_id) + "; const phase = " + cv::json::quote(g_phase) +
                      ";" + kPlaces + R"JS(
const read = () => {
  const layer = editor.project.layers.find((l) => l.id === textId);
  if (phase === "content") return layer.content;
  if (phase === "name") return layer.name;
  return fields.filter()?.value ?? "<no filter field>";
};
const end = performance.now() + 1500;
while (read() !== "Lena 1984" && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
return read() === "Lena 1984" ? read() : { kept: read(), log: window.__typingLog };)JS");
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void fast_typing() {
  const auto at = text_layer();
  const std::string text_id = page("return window.__cvTest.editor.activeLayerId;").get<std::string>();
  // The window has the keyboard: a real click in the page first, taken before the fields are set up.
  page(std::string(kEventLog) + "window.__typingLog.length = 0; return true;");
  x_click(at);
  page(std::string(kEventLog) + R"JS(
await until(() => window.__typingLog.some((e) => e[0] === "pointerdown"), "the first click");
await new Promise((r) => setTimeout(r, 200));
return true;)JS");
  const std::vector<std::string> places = g_phase == "filter" ? std::vector<std::string>{"slider", "button"}
                                                              : std::vector<std::string>{"row", "slider", "button"};
  for (const int gap : {10, 20, 30}) {
    for (const auto& place : places) {
      int whole = 0;
      std::string lost;
      for (int run = 0; run < 10; ++run) {
        const auto target = on_screen(ready_field(text_id, place));
        for (const char c : std::string(kTyped)) {
          const auto [sym, upper] = key_of(c);
          x_key(sym, upper);
          sleep_ms(gap);
        }
        x_click_at(target);
        const std::string got = kept(text_id);
        if (got == kTyped) ++whole;
        else lost += " \"" + got + "\"";
        sleep_ms(100);
      }
      check(whole == 10, g_phase + " typed " + std::to_string(gap) + " ms a key, then a click on the " + place + ": " +
                             std::to_string(whole) + " of 10 kept every key" + lost);
    }
  }
  screenshot(g_out + "/fast-" + g_phase + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-typing-window typing")) return 2;
  static cv::shell::TestHooks hooks;
  run_window_test(g_dir + "/data", 150, hooks, [] {
    if (!open_x_input()) return;
    if (g_phase == "content" || g_phase == "name" || g_phase == "filter") {
      fast_typing();
      return;
    }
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
