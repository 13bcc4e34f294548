// The output side of the real window under Xvfb: the program's own start-up (`run_with`) with a
// private data folder, driven from a thread of the test's own that waits for the page, clicks as
// the pointer does and answers the native dialogs through the shell's test hooks.
//
//   cv-output-window print <data dir> <photo> <out dir>
//     the materials screen of a chart made from the photo: "Save shopping list (PDF)" opens GTK's
//     print dialog (screenshot), which prints through the file printer to a PDF (checked with qpdf
//     and pdftotext, page 1 rendered); "Copy as Markdown" puts the table's Markdown on the
//     desktop's clipboard, also when the page's clipboard refuses (the copy-command fallback).
//
// Run under xvfb-run; a watchdog ends a stuck run with status 3.

#include <unistd.h>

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
#include "cv/shell/shell.hpp"
#include "lib/run.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;

std::string g_dir, g_photo, g_out;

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

std::string str(const cv::json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string("<missing>");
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

void print_phase() {
  std::string seed = std::string(kWaitHook) + "const PHOTO = " + cv::json::quote(g_photo) + ";\n" + R"JS(
const { editor, ipc, router } = window.__cvTest;
const doc = await ipc.image.importPath(PHOTO);
const params = { ...doc.params, width: 60, height: 45, max_colors: 12 };
editor.loadDocument({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
router.go("materials");
for (let i = 0; i < 200 && !document.querySelector("[data-sheet]"); i++) await new Promise((r) => setTimeout(r, 50));
return { sheet: Boolean(document.querySelector("[data-sheet]")), rows: document.querySelectorAll(".mat-table tbody tr").length };
)JS";
  auto seeded = eval(seed);
  check(seeded.value("sheet", false) && seeded.value("rows", 0) >= 5, "the materials sheet shows the chart's threads: " + seeded.dump());
  sleep_ms(600);
  screenshot("window-materials.png");

  // Printing: the click opens GTK's print dialog; it prints through the file printer.
  const std::string pdf = g_dir + "/shopping list.pdf";
  click(eval(std::string(kButtonCentre) + "return centre(\"Save shopping list (PDF)\");"));
  check(wait_for([] { return g_dialog.has_value(); }), "the print dialog opened");
  if (!g_dialog) finish();
  check(g_dialog->kind == "print", "the dialog is GTK's print dialog: " + g_dialog->kind + " \"" + g_dialog->title + "\"");
  sleep_ms(1200);
  screenshot("window-print-dialog.png");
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
  check(text.find("Copy as Markdown") == std::string::npos && text.find("What to buy for this pattern") == std::string::npos &&
            text.find("live calculation") == std::string::npos,
        "the printed PDF holds the sheet alone (no rail, no title bar)");
  std::system(("pdftoppm -png -r 60 '" + pdf + "' '" + g_out + "/window-print' 2>/dev/null").c_str());

  // The clipboard: the page's own, then the copy-command fallback when it refuses.
  for (bool refuse : {false, true}) {
    const char* how = refuse ? "through the copy command" : "through the page's clipboard";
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
    click(eval(std::string(kButtonCentre) + "return centre(\"📋 Copy as Markdown\");"));
    sleep_ms(700);
    std::string got = on_main([] { return cv::shell::clipboard_text(*g_app); });
    check(expected.is_string() && got == expected.get<std::string>(), std::string("the table's Markdown is on the clipboard ") + how + ":\n" + got);
    auto note = eval(R"JS(
const n = document.querySelector(".copy-note");
return { note: n ? n.textContent : null, writes: window.__writes ?? null, areas: document.querySelectorAll("textarea").length };)JS");
    check(str(note, "note") == "Shopping list copied", std::string("the screen confirms the copy ") + how + ": " + note.dump());
    if (refuse) check(note.value("writes", 0) == 1 && note.value("areas", -1) == 0, "the refused clipboard was tried once, the text area removed");
  }
  screenshot("window-copied.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: cv-output-window print <data dir> <photo> <out dir>\n");
    return 2;
  }
  g_phase = argv[1];
  g_dir = argv[2];
  g_photo = argv[3];
  g_out = argv[4];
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
    else check(false, "unknown phase " + g_phase);
  });
}
