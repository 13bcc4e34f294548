// The page's tooltips around a dialog in the real window under Xvfb: the program's own start-up
// (`run_with`) with a private data folder, driven from a thread of the test's own with real
// pointer input through the X test extension.
//
//   cv-tooltips-window tooltips <data dir> <photo> <out dir>
//     the pointer rests on the toolbar's Save button and its tooltip shows; a click opens the save
//     dialog, placed clear of the toolbar as a window manager would, the pointer left where it
//     was: no tooltip of the page while the dialog is up, nor after it is cancelled until the
//     pointer moves; a move on the button shows the tooltip again (screenshots).
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "window_driver.hpp"

#include <gtk/gtk.h>

#include "x_input.hpp"

namespace {

using namespace window_test;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<cv::shell::DialogSeen> g_dialogs;
std::function<void(cv::shell::DialogAnswer)> g_answer;

std::size_t shown_of(const std::string& kind) {
  std::lock_guard lock(g_mu);
  std::size_t n = 0;
  for (const auto& d : g_dialogs) n += d.kind == kind;
  return n;
}

bool wait_dialogs(std::size_t n, int seconds = 20) {
  std::unique_lock lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(seconds), [n] { return g_dialogs.size() >= n; });
}

void answer(int button) {
  std::function<void(cv::shell::DialogAnswer)> a;
  {
    std::lock_guard lock(g_mu);
    a = g_answer;
  }
  on_main([&] {
    a(cv::shell::DialogAnswer{"", button});
    return 0;
  });
}

void open_editor() {
  auto v = eval(chart_of_photo(g_photo, 40, 30, 10) + R"JS(
editor.dismissPixelArtHint();
router.go("editor");
for (let i = 0; i < 200 && !document.querySelector(".stitch-canvas"); i++) await new Promise((r) => setTimeout(r, 50));
return Boolean(document.querySelector('[data-screen="editor"] .stitch-canvas'));)JS");
  check(v == true, "the editor shows the chart");
}

// The text of the tooltip on the screen ("": none shown).
std::string tooltip_shown() {
  return on_main([] {
    std::string text;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w)) {
        text = gtk_label_get_text(GTK_LABEL(w));
      } else if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) find(GTK_WIDGET(k->data));
        g_list_free(kids);
      }
    };
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      GtkWidget* win = GTK_WIDGET(w->data);
      if (std::string(G_OBJECT_TYPE_NAME(win)) != "GtkTooltipWindow" || !gtk_widget_get_visible(win)) continue;
      text = "(a tooltip without a label)";
      find(win);
    }
    g_list_free(all);
    return text;
  });
}

// The tooltip after the toolkit's delay: the text shown within 2 s ("": none).
std::string tooltip_after_delay() {
  std::string seen;
  for (int i = 0; i < 8 && seen.empty(); i++) {
    sleep_ms(250);
    seen = tooltip_shown();
  }
  return seen;
}

void x_move_to(std::pair<int, int> at) {
  XTestFakeMotionEvent(g_x, -1, at.first, at.second, CurrentTime);
  XFlush(g_x);
}

void tooltips_phase() {
  if (!open_x_input()) finish();
  open_editor();
  const std::string save_tip = "Save (Ctrl+S) · Save as (Ctrl+Shift+S)";
  const auto button = on_screen(eval(R"JS(
const r = document.querySelector('button[aria-label="Save"]').getBoundingClientRect();
return [r.x + r.width / 2, r.y + r.height / 2];)JS"));
  x_move_to({button.first - 4, button.second});
  sleep_ms(100);
  x_move_to(button);
  check(tooltip_after_delay() == save_tip, "resting on Save shows its tooltip");
  screenshot(g_out + "/tooltip-over-save.png");

  x_click_at(button);
  check(wait_dialogs(1) && shown_of("save") == 1, "a click on Save opens the save dialog");
  // Where a window manager places it: over the window's middle, clear of the toolbar.
  on_main([] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_window_move(GTK_WINDOW(w->data), 500, 400);
    g_list_free(all);
    return 0;
  });
  sleep_ms(1000);
  const std::string during = tooltip_after_delay();
  check(during.empty(), "no tooltip of the page while the dialog is up: \"" + during + "\"");
  screenshot(g_out + "/tooltip-dialog-up.png");

  answer(-1);
  sleep_ms(500);
  const std::string after = tooltip_after_delay();
  check(after.empty(), "none once it is cancelled, the pointer still: \"" + after + "\"");
  screenshot(g_out + "/tooltip-dialog-gone.png");

  x_move_to({button.first + 4, button.second});
  check(tooltip_after_delay() == save_tip, "a move on the button shows its tooltip again");
  finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-tooltips-window tooltips")) return 2;
  static cv::shell::TestHooks hooks;
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> a) {
    std::lock_guard lock(g_mu);
    g_dialogs.push_back(seen);
    g_answer = std::move(a);
    g_cv.notify_all();
  };
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (g_phase == "tooltips") tooltips_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
