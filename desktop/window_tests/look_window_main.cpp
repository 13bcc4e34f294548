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
//   cv-look-window screens <data dir> <photo> <out dir>
//     the window's page area made 800 x 600, then 1440 x 900 (a screen of at least 1600 x 1000):
//     a screenshot of every screen at each size; at 800 x 600 every toolbar button lies inside
//     the window and "Export PDF", clicked as the pointer does, leads to the export screen, whose
//     Cancel and Save PDF lie inside the window. The window's title names the project, with "*"
//     before it once the project has changes no save wrote.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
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
  check(laid.value("narrow", false) && laid.value("fit", false),
        "each hint at most 540 px wide, its content inside it");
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
  auto gone = page(
      R"JS(for (let i = 0; i < 60 && document.querySelector(".hints .hint"); i++) await new Promise((r) => setTimeout(r, 50));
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
  check(
      picker.value("panel", 0) == 320 && picker.value("cells", 0) == 99 && picker.value("cut", -1) == 0 &&
          !picker.value("sideways", true),
      "the symbol picker shows all 99 symbols inside the 320 px legend, without sideways scrolling: " + picker.dump());
  sleep_ms(300);
  screenshot("window-look-symbols.png");
  click(page("return centreOf(document.querySelector('.legend .row.selected .symbol'));"));
  page("await until(() => !document.querySelector('.legend .symbol-grid'), 'the picker to close'); return null;");
}

void motifs() {
  click(page("return centre('+ Add ▾');"));
  click(page(
      "return centreOf(await until(() => [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === '✱ Symbol'), 'the add menu'));"));
  click(page(
      "return centreOf(await until(() => [...document.querySelectorAll('.motifs .motif')].find((e) => e.title === 'heart_outline'), 'the motif grid'));"));
  page(
      "await until(() => document.querySelector('.motif[aria-pressed=true]'), 'the chosen motif');\n"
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
  check(grid["offset"] == " · @113,-27" && grid.value("offsetShown", false),
        "the layer's offset stays in sight: " + grid.dump());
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

// Makes the page's area `width` x `height`: the window is resized by the difference between the
// area asked for and the area the page reports (the menu bar sits above the page).
void resize_page(int width, int height) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto inner = page("return [innerWidth, innerHeight];");
    const int dw = width - inner.at(0).get<int>(), dh = height - inner.at(1).get<int>();
    if (dw == 0 && dh == 0) return;
    on_main([dw, dh] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        int cw = 0, ch = 0;
        gtk_window_get_size(window, &cw, &ch);
        gtk_window_resize(window, cw + dw, ch + dh);
      }
      g_list_free(windows);
      return 0;
    });
    sleep_ms(800);
  }
  auto inner = page("return [innerWidth, innerHeight];");
  check(inner.at(0).get<int>() == width && inner.at(1).get<int>() == height,
        "the page's area is " + std::to_string(width) + " x " + std::to_string(height) + ": " + inner.dump());
}

// Shows a screen by a page script that ends once it is there, and takes its screenshot.
void shoot(const std::string& size, const std::string& name, const std::string& script) {
  page(script + "\nreturn null;");
  sleep_ms(1200);
  screenshot("window-" + size + "-" + name + ".png");
}

void every_screen(const std::string& size) {
  shoot(size, "welcome",
        std::string(kWaitHook) +
            "window.__cvTest.router.go('welcome');\n"
            "await until(() => document.querySelector('[data-screen=welcome]'), 'the welcome screen');");
  shoot(
      size, "staging",
      "const { ipc, router } = window.__cvTest;\nrouter.goStaging(await ipc.image.importPath(" +
          cv::json::quote(g_photo) +
          "));\nawait until(() => document.querySelector('[data-screen=staging] .stitch-canvas'), 'the chart setup');");
  shoot(size, "editor",
        chart_of_photo(g_photo, 60, 45, 12) +
            "editor.dismissPixelArtHint(); router.go('editor');\n"
            "await until(() => document.querySelector('[data-screen=editor] canvas.stitch-canvas'), 'the editor');");
  // The shopping list comes from the core after the screen shows: the shot waits for it.
  for (std::string screen : {"materials", "export"}) {
    const std::string ready = screen == "materials" ? "[data-screen=materials] [data-sheet]" : "[data-screen=export]";
    shoot(size, screen,
          "window.__cvTest.router.go('" + screen + "');\nawait until(() => document.querySelector('" + ready + "'), '" +
              screen + "');");
  }
  shoot(size, "editor-again",
        "window.__cvTest.router.go('editor');\n"
        "await until(() => document.querySelector('[data-screen=editor] canvas.stitch-canvas'), 'the editor');");
}

// The title of the window that shows the page (the visible top-level window that is no dialog).
std::string window_title() {
  return on_main([] {
    std::string title;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      GtkWindow* window = GTK_WINDOW(w->data);
      if (!gtk_widget_get_visible(GTK_WIDGET(window)) || GTK_IS_DIALOG(window)) continue;
      if (gtk_window_get_title(window)) title = gtk_window_get_title(window);
    }
    g_list_free(windows);
    return title;
  });
}

// Waits a while for the window's title to read `want`; answers the title last read.
std::string title_becomes(const std::string& want) {
  std::string now;
  for (int i = 0; i < 50 && (now = window_title()) != want; ++i) sleep_ms(100);
  return now;
}

void window_title_follows() {
  const std::string name = page("return window.__cvTest.editor.project.title;").get<std::string>();
  const std::string clean = name + " — Corvane Studio";
  std::string now = title_becomes(clean);
  check(now == clean, "the window's title names the project: \"" + now + "\"");
  page("window.__cvTest.editor.patchParams({ max_colors: 5 }); return null;");
  now = title_becomes("*" + clean);
  check(now == "*" + clean, "the window's title marks the unsaved change: \"" + now + "\"");
}

void screens() {
  resize_page(800, 600);
  every_screen("800x600");
  window_title_follows();
  auto bar = look(R"JS(
const edge = box(document.querySelector(".editor-toolbar"));
const out = [...document.querySelectorAll(".editor-toolbar button")].filter((b) => { const r = box(b); return r.left < 0 || r.right > Math.min(innerWidth, edge.right); });
return { out: out.map((b) => b.textContent.trim() || b.title), fits: fits(document.querySelector(".editor-toolbar")) };)JS");
  check(bar["out"].size() == 0 && bar.value("fits", false),
        "every toolbar button inside the 800 px window: " + bar.dump());
  click(page("return centre('Export PDF');"));
  auto shown = page(
      "await until(() => document.querySelector('[data-screen=export]'), 'the export screen'); return window.__cvTest.router.current;");
  check(shown == "export", "Export PDF, clicked at 800 x 600, shows the export screen: " + shown.dump());
  auto buttons = look(R"JS(
const named = (t) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === t);
return ["Cancel", "Save PDF"].filter((t) => { const r = box(named(t)); return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth; });)JS");
  check(buttons.size() == 0, "Cancel and Save PDF inside the 800 x 600 window: " + buttons.dump());
  screenshot("window-800x600-export-clicked.png");
  resize_page(1440, 900);
  every_screen("1440x900");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-look-window look|screens")) return 2;
  static cv::shell::TestHooks hooks;
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (g_phase == "screens") {
      screens();
      return;
    }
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
