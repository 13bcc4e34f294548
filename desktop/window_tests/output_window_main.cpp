// The output side of the real window under Xvfb: the program's own start-up (`run_with`) with a
// private data folder, driven from a thread of the test's own that waits for the page, clicks as
// the pointer does and answers the native dialogs through the shell's test hooks.
//
//   cv-output-window print <data dir> <photo> <out dir>
//     the materials screen of a chart made from the photo: "Save shopping list (PDF)" opens GTK's
//     print dialog (screenshot), which prints through the file printer to a PDF (checked with qpdf
//     and pdftotext, page 1 rendered); "Copy as Markdown" puts the table's Markdown on the
//     desktop's clipboard, also when the page's clipboard refuses (the copy-command fallback).
//   cv-output-window flow <data dir> <photo> <out dir>
//     the whole way as a stitcher goes, with the pointer: "New from photo" (the open dialog
//     answers the photo) → chart setup → Continue → the editor: paint a row, draw a backstitch,
//     recolour the most used thread from the legend → Materials (one row per thread with the
//     chart's counts) → Export PDF (the save dialog answers a path; the PDF's legend lists the
//     recoloured thread with its count). A screenshot of every screen.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "program/run.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;

std::mutex g_mu;
std::condition_variable g_cv;
std::optional<cv::shell::DialogSeen> g_dialog;
std::function<void(cv::shell::DialogAnswer)> g_answer;
std::optional<cv::shell::PrintDone> g_printed;

void screenshot(const std::string& name) { window_test::screenshot(g_out + "/" + name); }

std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Waits until `ready` holds (under the lock) or the time is up.
template <class P>
bool wait_for(P ready, int seconds = 30) {
  std::unique_lock lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(seconds), ready);
}

// --- Page scripts -------------------------------------------------------------------------------

// The Markdown of the table as it shows.
const char* kTableMarkdown = R"JS(
const rows = [...document.querySelectorAll(".mat-table tbody tr")].map((tr) => {
  const n = Number(tr.querySelector(".buy").textContent.split(" ")[0]);
  return "- " + tr.querySelector(".code").textContent + " — " + n + " " + (n === 1 ? "skein" : "skeins") +
    " (" + tr.querySelector(".name").textContent.trim() + ")";
});
const title = document.querySelector(".for").textContent.replace(/^for /, "").split(" · ")[0];
)JS";

// The printed sheet's pages (pdftotext's pages, blank ones left out).
std::vector<std::string> printed_pages(const std::string& text) {
  std::vector<std::string> pages;
  for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
    next = text.find('\f', at);
    if (next == std::string::npos) next = text.size();
    if (text.find_first_not_of(" \n", at) < next) pages.push_back(text.substr(at, next - at));
  }
  return pages;
}

// "Save shopping list (PDF)": the click opens GTK's print dialog, proposing the pattern's title;
// it prints through the file printer to `name` in the data folder. Every page is numbered and no
// row of threads is cut across pages (each row's name and its skein line print on one page).
void print_sheet(const std::string& name, const std::string& shots) {
  g_dialog.reset();
  g_printed.reset();
  const std::string pdf = g_dir + "/" + name;
  const std::string title = eval("return window.__cvTest.editor.project.title;").get<std::string>();
  auto rows = eval(R"JS(return [...document.querySelectorAll(".mat-table tbody tr")].map((tr) =>
  [tr.querySelector(".name").childNodes[0].textContent.trim(), tr.querySelector(".uses").textContent.trim()]);)JS");
  click(eval(std::string(kButtonCentre) + "return centre(\"Save shopping list (PDF)\");"));
  check(wait_for([] { return g_dialog.has_value(); }), "the print dialog opened");
  if (!g_dialog) finish();
  check(g_dialog->kind == "print",
        "the dialog is GTK's print dialog: " + g_dialog->kind + " \"" + g_dialog->title + "\"");
  check(g_dialog->current_name == title,
        "a print to a file proposes the pattern's title \"" + title + "\": \"" + g_dialog->current_name + "\"");
  sleep_ms(1200);
  screenshot(shots + "-dialog.png");
  on_main([pdf] {
    g_answer(cv::shell::DialogAnswer{pdf, -1});
    return 0;
  });
  check(wait_for([] { return g_printed.has_value(); }, 60), "the print request ended");
  if (!g_printed) finish();
  check(g_printed->printed, "printed: " + (g_printed->printed ? std::string("yes") : g_printed->error));
  check(std::system(("qpdf --check '" + pdf + "' > /dev/null").c_str()) == 0, "qpdf --check passes on " + pdf);
  std::string text = run_text("pdftotext '" + pdf + "' - 2>/dev/null");
  check(text.find("Shopping list") != std::string::npos && text.find("Threads") != std::string::npos,
        "the printed PDF holds the sheet");
  check(text.find("Copy as Markdown") == std::string::npos &&
            text.find("What to buy for this pattern") == std::string::npos &&
            text.find("live calculation") == std::string::npos,
        "the printed PDF holds the sheet alone (no rail, no title bar)");
  const auto pages = printed_pages(text);
  bool numbered = !pages.empty();
  for (std::size_t i = 0; i < pages.size(); ++i)
    numbered = numbered && pages[i].find("Page " + std::to_string(i + 1) + " of " + std::to_string(pages.size())) !=
                               std::string::npos;
  check(numbered, "every printed page is numbered (" + std::to_string(pages.size()) + " pages)");
  std::string cut;
  for (const auto& row : rows) {
    const auto row_name = row.at(0).get<std::string>(), uses = row.at(1).get<std::string>();
    // The name as a line of its own (another thread's name may begin with it).
    const std::string line = "\n" + row_name + "\n";
    auto on = std::find_if(pages.begin(), pages.end(),
                           [&](const std::string& p) { return p.find(line) != std::string::npos; });
    if (on == pages.end() || on->find(uses, on->find(line)) == std::string::npos) cut += " " + row_name;
  }
  check(cut.empty(), "each of the " + std::to_string(rows.size()) + " rows prints whole on one page:" + cut);
  std::system(("pdftoppm -png -r 60 '" + pdf + "' '" + g_out + "/" + shots + "' 2>/dev/null").c_str());
}

void print_phase() {
  std::string seed = chart_of_photo(g_photo, 60, 45, 12) + R"JS(
router.go("materials");
for (let i = 0; i < 200 && !document.querySelector("[data-sheet]"); i++) await new Promise((r) => setTimeout(r, 50));
return { sheet: Boolean(document.querySelector("[data-sheet]")), rows: document.querySelectorAll(".mat-table tbody tr").length };
)JS";
  auto seeded = eval(seed);
  check(seeded.value("sheet", false) && seeded.value("rows", 0) >= 5,
        "the materials sheet shows the chart's threads: " + seeded.dump());
  sleep_ms(600);
  screenshot("window-materials.png");

  print_sheet("shopping list.pdf", "window-print");
  // A list longer than a page: its rows go on over pages, none cut, each page numbered.
  auto longer = eval(chart_of_photo(g_photo, 120, 90, 40) + R"JS(
editor.nameProject("Fox at dusk", null);
router.go("editor");
await new Promise((r) => setTimeout(r, 100));
router.go("materials");
for (let i = 0; i < 200 && document.querySelectorAll(".mat-table tbody tr").length < 20; i++) await new Promise((r) => setTimeout(r, 50));
return document.querySelectorAll(".mat-table tbody tr").length;)JS");
  check(longer.get<int>() >= 20, "a longer shopping list: " + longer.dump() + " rows");
  // Printed into the folder of the first print under the name the dialog proposes there.
  print_sheet("Fox at dusk.pdf", "window-print-long");

  // The clipboard: the page's own, then the copy-command fallback when it refuses.
  for (bool refuse : {false, true}) {
    const char* how = refuse ? "through the copy command" : "through the page's clipboard";
    if (!refuse) {
      // The page's own clipboard, watched: it must take the text itself (no fallback).
      eval(R"JS(
const own = navigator.clipboard.writeText.bind(navigator.clipboard);
window.__own = "not called";
navigator.clipboard.writeText = (t) => own(t).then(() => { window.__own = "resolved"; }, (e) => { window.__own = "refused: " + e; throw e; });
return null;)JS");
    }
    if (refuse) {
      eval(R"JS(
window.__writes = 0;
navigator.clipboard.writeText = () => { window.__writes += 1; return Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")); };
return null;)JS");
    }
    on_main([] {
      cv::shell::set_clipboard_text(*g_app, "before");
      return 0;
    });
    auto expected = eval(std::string(kTableMarkdown) + "return ['# Materials — ' + title, ...rows].join('\\n');");
    // The confirmation shows for a few seconds: the first one to appear is kept for the check.
    eval(R"JS(
window.__note = null;
new MutationObserver((_, obs) => {
  const n = document.querySelector(".copy-note");
  if (n) { window.__note = n.textContent; obs.disconnect(); }
}).observe(document.body, { subtree: true, childList: true, characterData: true });
return null;)JS");
    click(eval(std::string(kButtonCentre) + "return centre(\"📋 Copy as Markdown\");"));
    // The text travels from the page to the desktop's clipboard on its own time (the web process,
    // then the window's process): a busy machine may take seconds, so the clipboard is watched.
    std::string got;
    for (int i = 0; i < 100; ++i) {
      got = on_main([] { return cv::shell::clipboard_text(*g_app); });
      if (expected.is_string() && got == expected.get<std::string>()) break;
      sleep_ms(100);
    }
    check(expected.is_string() && got == expected.get<std::string>(),
          std::string("the table's Markdown is on the clipboard ") + how + ":\n" + got);
    auto note = eval(R"JS(
const n = document.querySelector(".copy-note");
return { note: window.__note ?? (n ? n.textContent : null), writes: window.__writes ?? null, own: window.__own ?? null, areas: document.querySelectorAll("textarea").length };)JS");
    check(str(note, "note") == "Shopping list copied",
          std::string("the screen confirms the copy ") + how + ": " + note.dump());
    if (refuse)
      check(note.value("writes", 0) == 1 && note.value("areas", -1) == 0,
            "the refused clipboard was tried once, the text area removed");
    else
      check(str(note, "own") == "resolved",
            "navigator.clipboard.writeText takes the text in the window's scheme: " + str(note, "own"));
  }
  screenshot("window-copied.png");
}

// Waits for the next native dialog and answers it with a path.
void answer_dialog(const std::string& kind, const std::string& path) {
  check(wait_for([&] { return g_dialog.has_value() && g_dialog->kind == kind; }), "the " + kind + " dialog opened");
  if (!g_dialog || g_dialog->kind != kind) finish();
  std::function<void(cv::shell::DialogAnswer)> answer;
  {
    std::lock_guard lock(g_mu);
    answer = g_answer;
    g_dialog.reset();
  }
  on_main([answer, path] {
    answer(cv::shell::DialogAnswer{path, -1});
    return 0;
  });
}

const char* kComposed = R"JS(
const { editor } = window.__cvTest;
const wire = editor.wireChart;
return {
  threads: wire.pattern.palette.map((t, i) => ({ code: t.code, name: t.name, stitches: editor.pattern.palette[i].stitch_count })),
  backstitches: wire.backstitches.length,
  backstitchCode: wire.backstitches.length ? wire.backstitches[0].color_code : null,
};)JS";

void flow_phase() {
  page(std::string(kWaitHook) +
       "await until(() => document.querySelector('[data-screen=\"welcome\"]'), 'the welcome screen'); return null;");
  sleep_ms(500);
  screenshot("window-flow-1-welcome.png");

  // A photo from the open dialog, then the chart setup with twelve colours.
  click(page("return centre('New from photo');"));
  answer_dialog("open", g_photo);
  page(R"JS(
await until(() => document.querySelector('[data-screen="staging"] .stitch-canvas'), "the chart setup's preview");
const slider = [...document.querySelectorAll('input[type="range"]')].find((e) => e.getAttribute("aria-label") === "Colours" || e.closest("label")?.textContent.includes("Colours"));
slider.value = "12";
slider.dispatchEvent(new Event("input", { bubbles: true }));
slider.dispatchEvent(new Event("change", { bubbles: true }));
return null;)JS");
  sleep_ms(1200);
  screenshot("window-flow-2-setup.png");
  click(page("return centre('Continue →');"));
  auto generated =
      page(R"JS(await until(() => document.querySelector('[data-screen="editor"] .chart-frame'), "the editor's chart");
await until(() => window.__cvTest.editor.pattern?.palette.length, "the chart's threads");
)JS" + std::string(kComposed));
  check(generated["threads"].size() >= 4 && generated["threads"].size() <= 12,
        "the chart has 4 to 12 threads: " + generated["threads"].dump());

  // Paint a row of cells in the last thread of the colour grid; a backstitch in the first.
  click(page("return centre('✚ Paint');"));
  // The colour grid is drawn once the tool is chosen; on a busy machine that may be after the click returns.
  click(page(
      "await until(() => document.querySelector('[role=group][aria-label=\"Stitch colour\"] button'), 'the stitch colours');"
      "return centreOf([...document.querySelector('[role=group][aria-label=\"Stitch colour\"]').querySelectorAll('button')].at(-1));"));
  drag(page("return chartAt(2, 3);"), page("return chartAt(30, 3);"));
  click(page("return centre('─ Backstitch');"));
  click(page(
      "await until(() => document.querySelector('[role=group][aria-label=\"Stitch colour\"] button'), 'the stitch colours');"
      "return centreOf(document.querySelector('[role=group][aria-label=\"Stitch colour\"] button'));"));
  drag(page("return chartAt(4, 10, true);"), page("return chartAt(28, 22, true);"));
  click(page("return centre('─ Backstitch');"));
  auto edited = page(kComposed);
  check(edited.value("backstitches", 0) == 1, "one backstitch drawn: " + edited.dump());

  // Recolour the most used thread from the legend.
  std::string most;
  long most_count = -1;
  for (const auto& t : edited["threads"]) {
    if (t["stitches"].get<long>() > most_count) {
      most_count = t["stitches"].get<long>();
      most = t["code"].get<std::string>();
    }
  }
  click(page("return centreOf(document.querySelector('.legend .row[data-thread=\"dmc:" + most + "\"] .names'));"));
  page(R"JS(
const input = await until(() => [...document.querySelectorAll('.legend input')].at(-1), "the legend's filter");
input.value = "3845";
input.dispatchEvent(new Event("input", { bubbles: true }));
await until(() => [...document.querySelectorAll(".legend .cat-swatch")].find((b) => b.getAttribute("aria-label").startsWith("DMC 3845 ")), "the swatch of DMC 3845");
return null;)JS");
  click(page(
      "return centreOf([...document.querySelectorAll('.legend .cat-swatch')].find((b) => b.getAttribute('aria-label').startsWith('DMC 3845 ')));"));
  auto recoloured = page(
      "await until(() => document.querySelector('.legend .row[data-thread=\"dmc:3845\"]'), 'the recoloured thread');\n" +
      std::string(kComposed));
  long fresh = -1, old = 0;
  std::string fresh_name;
  for (const auto& t : recoloured["threads"]) {
    if (t["code"] == "3845") {
      fresh = t["stitches"].get<long>();
      fresh_name = t["name"].get<std::string>();
    }
    if (t["code"] == most) old = t["stitches"].get<long>();
  }
  check(fresh == most_count && old == 0,
        "DMC " + most + " recoloured to DMC 3845 with its " + std::to_string(most_count) + " stitches");
  sleep_ms(400);
  screenshot("window-flow-3-editor.png");

  // Materials: one row per thread with stitches or a backstitch, each with the chart's count.
  click(page("return centre('🧵 Materials');"));
  auto rows =
      page(R"JS(await until(() => document.querySelector("[data-sheet] .mat-table tbody tr"), "the materials sheet");
return [...document.querySelectorAll(".mat-table tbody tr")].map((tr) => [tr.querySelector(".code").textContent,
  Number((tr.querySelector(".stag")?.textContent ?? "0").replace(/[^\d]/g, "")), /cm backstitch/.test(tr.textContent)]);)JS");
  std::vector<std::pair<std::string, long>> want, got;
  std::string backstitch_row;
  for (const auto& t : recoloured["threads"]) {
    long n = t["stitches"].get<long>();
    if (n > 0 || t["code"] == recoloured["backstitchCode"]) want.emplace_back(t["code"].get<std::string>(), n);
  }
  for (const auto& r : rows) {
    got.emplace_back(r.at(0).get<std::string>(), r.at(1).get<long>());
    if (r.at(2).get<bool>()) backstitch_row += r.at(0).get<std::string>();
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  check(!want.empty() && want == got,
        "the materials list one row per thread with the chart's counts (" + std::to_string(got.size()) + " rows)");
  check(backstitch_row == str(recoloured, "backstitchCode"),
        "the backstitch is counted for its thread: " + backstitch_row);
  sleep_ms(400);
  screenshot("window-flow-4-materials.png");

  // Export: the save dialog answers a path; the legend lists the recoloured thread.
  click(page("return centre('← Back');"));
  click(page("await until(() => byText('Export PDF'), 'the toolbar'); return centre('Export PDF');"));
  page("await until(() => document.querySelector('[data-screen=\"export\"] .book-page'), 'the preview'); return null;");
  sleep_ms(400);
  screenshot("window-flow-5-export.png");
  const std::string pdf = g_dir + "/parrots.pdf";
  click(page("return centre('Save PDF');"));
  answer_dialog("save", pdf);
  page("await until(() => document.querySelector('[data-screen=\"editor\"]'), 'the editor again'); return null;");
  check(std::system(("qpdf --check '" + pdf + "' > /dev/null").c_str()) == 0,
        "qpdf --check passes on the exported PDF");
  std::string legend;
  for (int p = 1; p <= 20; ++p) {
    std::string t = run_text("pdftotext -layout -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + pdf +
                             "' - 2>/dev/null");
    if (t.find("Thread legend") != std::string::npos) legend += t;
  }
  bool listed = false;
  std::size_t at = 0;
  while ((at = legend.find("3845", at)) != std::string::npos) {
    std::size_t eol = legend.find('\n', at);
    std::string line = legend.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (line.find(" " + std::to_string(fresh) + " ") != std::string::npos) listed = true;
    at += 4;
  }
  check(listed, "the PDF's legend lists DMC 3845 (" + fresh_name + ") with its " + std::to_string(fresh) + " stitches");
  std::system(("pdftoppm -png -r 50 '" + pdf + "' '" + g_out + "/window-flow-pdf' 2>/dev/null").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-output-window print|flow")) return 2;
  static cv::shell::TestHooks hooks;
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> answer) {
    std::printf("dialog shown: %s \"%s\"\n", seen.kind.c_str(), seen.title.c_str());
    std::fflush(stdout);
    std::lock_guard lock(g_mu);
    g_dialog = seen;
    g_answer = std::move(answer);
    g_cv.notify_all();
  };
  hooks.on_print_done = [](const cv::shell::PrintDone& done) {
    std::lock_guard lock(g_mu);
    g_printed = done;
    g_cv.notify_all();
  };
  run_window_test(g_dir + "/data", 150, hooks, [] {
    if (g_phase == "print") print_phase();
    else if (g_phase == "flow") flow_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
