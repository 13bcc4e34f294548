// The editor's look in the real window under Xvfb, with the window's own fonts and scroll bars:
// the program's own start-up (`run_with`) with a private data folder, driven from a thread of the
// test's own that clicks as the pointer does.
//
//   cv-look-window look <data dir> <photo> <out dir>
//     a chart of the (small) photo with a second layer, so that both hints show: they overlap
//     neither each other nor the zoom controls, which take the pointer's clicks; the legend's
//     symbol picker shows all 99 symbols inside the 320 px panel without sideways scrolling; a
//     symbol layer's motif grid shows every id inside its cell, and the layer list keeps the
//     layer's offset in sight. A screenshot of each, and one of the editor in the dark theme.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <cstdio>
#include <string>

#include "cv/json.hpp"
#include "cv/shell/shell.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;

void screenshot(const std::string& name) { window_test::screenshot(g_out + "/" + name); }

// Page script helpers: element boxes and the checks made on them.
const char* kBoxes = R"JS(
const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const fits = (e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight;
)JS";

cv::json::Value look(const std::string& body) { return page(std::string(kBoxes) + body); }

void hints() {
  auto seeded = page(chart_of_photo(g_photo, 60, 45, 12) + R"JS(
router.go("editor");
const upper = await ipc.image.importPath(PHOTO);
const small = { ...upper.params, width: 40, height: 30, max_colors: 8 };
editor.addLayerFromDoc({ ...upper, params: small, pattern: await ipc.pattern.generate(upper.id, small) });
// The lower layer, a small source, is active again: its pixel-art hint shows beside the coach mark.
editor.selectLayer(editor.project.layers[0].id);
await until(() => document.querySelector(".hint.coachmark") && document.querySelector(".hint.pixel-art"), "both hints");
return { inner: [innerWidth, innerHeight] };)JS");
  check(seeded["inner"].dump() == "[1200,820]", "the page's area is 1200 x 820: " + seeded["inner"].dump());
  sleep_ms(400);
  auto laid = look(R"JS(
const [coach, pixel] = [".hint.coachmark", ".hint.pixel-art"].map((s) => document.querySelector(s));
const hud = box(document.querySelector(".zoom-hud"));
const hints = [coach, pixel].map(box);
return {
  apart: !overlap(hints[0], hints[1]) && hints[0].bottom <= hints[1].top,
  clear: hints.every((h) => !overlap(h, hud)),
  narrow: hints.every((h) => h.right - h.left <= 540.5),
  fit: [coach, pixel].every(fits),
  lines: [...document.querySelectorAll(".hint p")].map((p) => Math.round(p.getBoundingClientRect().height)),
  boxes: hints.concat([hud]).map((b) => [b.left, b.top, b.right, b.bottom].map(Math.round)),
};)JS");
  check(laid.value("apart", false), "the coach mark stands above the pixel-art hint, apart: " + laid["boxes"].dump());
  check(laid.value("clear", false), "neither hint covers the zoom controls: " + laid["boxes"].dump());
  check(laid.value("narrow", false) && laid.value("fit", false), "each hint at most 540 px wide, its content inside it");
  bool two_lines = true;
  for (const auto& h : laid["lines"]) two_lines = two_lines && h.get<int>() <= 28;
  check(two_lines, "each hint's text in two lines at most: " + laid["lines"].dump());
  screenshot("window-look-hints.png");
  // The zoom controls take the pointer's clicks.
  click(page("return centre('Zoom in');"));
  auto zoom = page(R"JS(const { editor } = window.__cvTest;
for (let i = 0; i < 60 && editor.zoom <= 100; i++) await new Promise((r) => setTimeout(r, 50));
return editor.zoom;)JS");
  check(zoom.get<double>() > 100, "Zoom in, clicked beside the hints, zooms: " + zoom.dump());
  click(page("return centre('Reset zoom');"));
  click(page("return centre('Got it');"));
  click(page("return centre('Dismiss');"));
  auto gone = page(R"JS(for (let i = 0; i < 60 && document.querySelector(".hints .hint"); i++) await new Promise((r) => setTimeout(r, 50));
return document.querySelectorAll(".hints .hint").length;)JS");
  check(gone.get<int>() == 0, "Got it and × dismiss the hints");
}

void symbol_picker() {
  const std::string button = "document.querySelector('.legend .row .symbol:not(:disabled)')";
  click(page("return centreOf(" + button + ");"));
  auto picker = page(R"JS(
await until(() => document.querySelector(".legend .symbol-grid"), "the symbol picker");
const rows = document.querySelector(".legend .rows");
const grid = rows.querySelector(".symbol-grid");
grid.scrollIntoView({ block: "nearest" });
const edge = rows.getBoundingClientRect();
const cells = [...grid.querySelectorAll(".sym")];
const cut = cells.filter((c) => { const r = c.getBoundingClientRect(); return r.left < edge.left || r.right > edge.right; });
return { cells: cells.length, cut: cut.length, panel: Math.round(document.querySelector(".panel.right").getBoundingClientRect().width),
  sideways: rows.scrollWidth > rows.clientWidth || grid.scrollWidth > grid.clientWidth };)JS");
  check(picker.value("panel", 0) == 320 && picker.value("cells", 0) == 99 && picker.value("cut", -1) == 0 && !picker.value("sideways", true),
        "the symbol picker shows all 99 symbols inside the 320 px legend, without sideways scrolling: " + picker.dump());
  sleep_ms(300);
  screenshot("window-look-symbols.png");
  click(page("return centreOf(document.querySelector('.legend .row.selected .symbol'));"));
  page("await until(() => !document.querySelector('.legend .symbol-grid'), 'the picker to close'); return null;");
}

void motifs() {
  click(page("return centre('+ Add ▾');"));
  click(page("return centreOf(await until(() => [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === '✱ Symbol'), 'the add menu'));"));
  click(page("return centreOf(await until(() => [...document.querySelectorAll('.motifs .motif')].find((e) => e.title === 'heart_outline'), 'the motif grid'));"));
  page("await until(() => document.querySelector('.motif[aria-pressed=true]'), 'the chosen motif');\n"
       "const { editor } = window.__cvTest; editor.setLayerOffset(editor.activeLayerId, 113, -27); return null;");
  sleep_ms(300);
  auto grid = look(R"JS(
const cells = [...document.querySelectorAll(".motifs .motif")];
const row = document.querySelector(".layer-row.active");
const offset = row.querySelector(".offset");
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
return {
  cells: cells.length,
  columns: new Set(cells.map((c) => Math.round(c.getBoundingClientRect().left))).size,
  cut: cells.filter((c) => !fits(c)).map((c) => c.title),
  smaller: cells.filter((c) => c.style.fontSize).map((c) => [c.title, c.style.fontSize, c.scrollWidth, c.clientWidth]),
  named: cells.every((c) => c.textContent === c.title),
  pressed: document.querySelector(".motif[aria-pressed=true]")?.title ?? null,
  offset: offset ? offset.textContent : null,
  offsetShown: Boolean(offset) && fits(offset) && inside(box(offset), box(row.querySelector(".description"))),
};)JS");
  check(grid.value("cells", 0) == 40 && grid.value("columns", 0) == 6 && grid.value("named", false),
        "the motif grid: 40 cells in six columns, each showing its id: " + grid.dump());
  check(grid["cut"].size() == 0, "every motif id inside its cell: " + grid["cut"].dump());
  check(grid["pressed"] == "heart_outline", "the clicked motif is the layer's");
  check(grid["offset"] == " · @113,-27" && grid.value("offsetShown", false), "the layer's offset stays in sight: " + grid.dump());
  page("document.querySelector('.motifs').scrollIntoView({ block: 'center' }); return null;");
  sleep_ms(300);
  screenshot("window-look-motifs.png");
}

void dark() {
  page("window.__cvTest.editor.theme = 'dark'; return null;");
  click(page("return centreOf(document.querySelector('.legend .row .symbol:not(:disabled)'));"));
  page("await until(() => document.querySelector('.legend .symbol-grid'), 'the symbol picker'); return null;");
  sleep_ms(400);
  screenshot("window-look-dark.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-look-window look")) return 2;
  static cv::shell::TestHooks hooks;
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (g_phase != "look") {
      check(false, "unknown phase " + g_phase);
      return;
    }
    hints();
    symbol_picker();
    motifs();
    dark();
  });
}
