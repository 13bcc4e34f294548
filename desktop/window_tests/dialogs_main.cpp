// A page's dialogs in the real window under Xvfb: the program's own start-up (`run_with`) with a
// private data folder, driven from a thread of the test's own; the close request comes as a window
// manager sends it (the title bar's close, Alt+F4): WM_DELETE_WINDOW to the window through X.
//
//   cv-dialogs-window alerts <data dir> <photo> <out dir>
//     a chart in the editor with a text layer added (unsaved); the page runs alert() in a loop and
//     the first alert stays on the screen (screenshot); the close request closes the alert and the
//     window asks about the unsaved work, with no alert over the question; "Close Without Saving"
//     ends the process with status 0.
//   cv-dialogs-window prints <data dir> <photo> <out dir>
//     the same chart, nothing unsaved; the page calls print() in a loop and the print dialog
//     stays on the screen; the close request ends the process with status 0, without asking.
//   cv-dialogs-window limit <data dir> <photo> <out dir>
//     every dialog answered at once: of 50 alerts in a loop three are shown, the second and third
//     offering "no more from this page"; a confirm and a prompt right after are not shown and
//     answer false and null; of 20 print requests in a loop three are shown; 3.5 s later a dialog
//     is shown again, and once the person chose no more from this page, none is.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "window_driver.hpp"

// Last: Xlib's macros (Status, None, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace window_test;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<cv::shell::DialogSeen> g_dialogs;
std::function<void(cv::shell::DialogAnswer)> g_answer;
bool g_answer_at_once = false;
bool g_no_more = false;  // the next dialog that offers it is answered with "no more from this page"

std::size_t shown() {
  std::lock_guard lock(g_mu);
  return g_dialogs.size();
}

std::size_t shown_of(const std::string& kind, std::size_t from = 0) {
  std::lock_guard lock(g_mu);
  std::size_t n = 0;
  for (std::size_t i = from; i < g_dialogs.size(); ++i) n += g_dialogs[i].kind == kind;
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

// The window's close request as a window manager makes it: the WM_DELETE_WINDOW message of the
// window manager protocols, sent to the main window through a connection of the test's own.
void send_close_request() {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    check(false, "the X display");
    return;
  }
  FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r");
  Window target = 0;
  long best = -1;
  char line[512];
  while (p && std::fgets(line, sizeof line, p)) {
    unsigned long id = 0;
    int w = 0, h = 0;
    // The main window's title names the project first and ends in the program's name; of the
    // windows so named (a page's dialog among them), the largest.
    const char* title = std::strstr(line, "Corvane Studio\"");
    if (!title || std::sscanf(line, " %lx", &id) != 1) continue;
    const char* size = std::strstr(title, ")  ");
    if (!size || std::sscanf(size + 3, "%dx%d", &w, &h) != 2 || static_cast<long>(w) * h <= best) continue;
    best = static_cast<long>(w) * h;
    target = static_cast<Window>(id);
  }
  if (p) pclose(p);
  check(target != 0, "the main window on the X screen");
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, target, False, NoEventMask, &e);
  XFlush(x);
  XCloseDisplay(x);
}

void open_editor(bool with_text_layer) {
  auto v = eval(chart_of_photo(g_photo, 40, 30, 10) + R"JS(
editor.dismissPixelArtHint();
router.go("editor");
for (let i = 0; i < 200 && !document.querySelector(".stitch-canvas"); i++) await new Promise((r) => setTimeout(r, 50));
return Boolean(document.querySelector('[data-screen="editor"] .stitch-canvas'));)JS");
  check(v == true, "the editor shows the chart");
  if (!with_text_layer) return;
  eval("window.__cvTest.stores.layers.addTextLayer({}); return null;");
  bool unsaved = false;
  for (int i = 0; i < 100 && !unsaved; i++) {
    unsaved = on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); });
    if (!unsaved) sleep_ms(50);
  }
  check(unsaved, "the page told the window it holds unsaved work");
}

// The page's loop of dialogs, one on the screen, then the close request.
void loop_then_close(const std::string& loop, const std::string& kind, bool unsaved) {
  open_editor(unsaved);
  // Later than the script's answer, which the window takes only after a print dialog.
  eval("setTimeout(() => { for (let i = 0; i < 1000; i++) " + loop + "; }, 500); return null;");
  check(wait_dialogs(1), "the page's first " + kind + " dialog is on the screen");
  sleep_ms(800);
  check(shown() == 1 && shown_of(kind) == 1, "one " + kind + " dialog, waiting for the person");
  screenshot(g_out + "/" + kind + "-loop.png");
  send_close_request();
  if (unsaved) {
    check(wait_dialogs(2, 10), "the close request is answered with the window's question");
    {
      std::lock_guard lock(g_mu);
      if (g_dialogs.size() >= 2)
        check(g_dialogs[1].kind == "close" && g_dialogs[1].message == "Close without saving?",
              "the question about unsaved work comes next: " + g_dialogs[1].kind);
    }
    sleep_ms(1500);
    check(shown() == 2, "no dialog of the page over the question");
    screenshot(g_out + "/" + kind + "-close-question.png");
    if (g_failures != 0) finish();
    std::printf("%s: closing without saving\n", g_phase.c_str());
    std::fflush(stdout);
    answer(1);
  } else {
    if (g_failures != 0) finish();
    std::printf("%s: the close request is sent\n", g_phase.c_str());
    std::fflush(stdout);
  }
  sleep_ms(5000);
  check(false, "the window closed (shown: " + std::to_string(shown()) + " dialogs)");
}

void limit_phase() {
  open_editor(false);
  g_answer_at_once = true;
  auto v = eval(R"JS(
for (let i = 0; i < 50; i++) alert("Alert " + i);
return { confirmed: confirm("Remove the layer?"), prompted: prompt("Name?", "Lena") };)JS");
  check(shown_of("alert") == 3, "three of 50 alerts in a loop are shown: " + std::to_string(shown_of("alert")));
  {
    std::lock_guard lock(g_mu);
    check(g_dialogs.size() == 3 && !g_dialogs[0].offers_no_more && g_dialogs[1].offers_no_more &&
              g_dialogs[2].offers_no_more,
          "the second and third offer \"no more from this page\"");
  }
  check(v.dump() == R"({"confirmed":false,"prompted":null})",
        "a confirm and a prompt right after are not shown: false and null: " + v.dump());

  sleep_ms(3500);
  std::size_t before = shown();
  eval("for (let i = 0; i < 20; i++) print(); return null;");
  sleep_ms(500);
  check(shown_of("print", before) == 3,
        "three of 20 print requests in a loop are shown: " + std::to_string(shown_of("print", before)));

  sleep_ms(3500);
  before = shown();
  v = eval(R"JS(return { prompted: prompt("Name?", "Lena"), confirmed: confirm("Remove the layer?") };)JS");
  check(shown() == before + 2 && v.dump() == R"({"confirmed":true,"prompted":"Lena"})",
        "3.5 s later the page's dialogs are shown again and answered: " + v.dump());
  {
    std::lock_guard lock(g_mu);
    g_no_more = true;
  }
  before = shown();
  v = eval(R"JS(alert("Once more"); return { confirmed: confirm("Remove the layer?") };)JS");
  check(shown() == before + 1 && shown_of("alert", before) == 1 && v.dump() == R"({"confirmed":false})",
        "after the choice of no more from this page, nothing more is shown: " + v.dump());
  sleep_ms(3500);
  before = shown();
  v = eval(R"JS(alert("Later"); return { confirmed: confirm("Remove the layer?") };)JS");
  check(shown() == before && v.dump() == R"({"confirmed":false})",
        "nor 3.5 s later: " + v.dump() + ", shown " + std::to_string(shown() - before));
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-dialogs-window alerts|prints|limit")) return 2;
  static cv::shell::TestHooks hooks;
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> a) {
    std::printf("dialog shown: %s \"%s\"%s\n", seen.kind.c_str(), seen.message.c_str(),
                seen.offers_no_more ? " (offers no more)" : "");
    std::fflush(stdout);
    std::lock_guard lock(g_mu);
    g_dialogs.push_back(seen);
    g_answer = a;
    g_cv.notify_all();
    if (!g_answer_at_once) return;
    cv::shell::DialogAnswer answer;
    answer.button = 0;
    if (seen.offers_no_more && g_no_more) answer.no_more = true;
    a(answer);
  };
  run_window_test(g_dir + "/data", 150, hooks, [] {
    if (g_phase == "alerts") loop_then_close("alert(\"Alert \" + i)", "alert", true);
    else if (g_phase == "prints") loop_then_close("print()", "print", false);
    else if (g_phase == "limit") limit_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
