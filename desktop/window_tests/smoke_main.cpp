// Smoke test of the real window: starts the program's own start-up (`run_with`, the same services,
// state, handler, context and shell as the program) with a private data folder, waits for the
// entry page, runs scripted checks inside the page through the bridge object, and ends the
// process with 0 when every check passed.
//
//   cv-shell-smoke first  <data dir> <token> <screenshot.png>
//     page from the embedded files, bridge object present (top frame only), a palette round
//     trip, the refusals, the native dialogs as the page asks for them (answered through the
//     shell's test hook), writes the token into local storage, takes a screenshot of the screen.
//   cv-shell-smoke second <data dir> <token>
//     a new process on the same data folder: the token is still in local storage; navigation
//     off the program's scheme is refused; closing the window ends the process with status 0.
//
//   cv-shell-smoke dialog <data dir> <token> <screenshot.png>
//     for a look by eye: opens the save dialog as the export screen does and takes a screenshot.
//   cv-shell-smoke alert <data dir> <token> <screenshot.png>
//     the same with the page's alert.
//   cv-shell-smoke drop <data dir> <photo> <screenshot.png> <drag source>
//     the photo, dragged by a drag source of the test's own (real pointer events) onto the welcome
//     screen's drop area, reaches the chart setup screen; takes a screenshot of it.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "program/run.hpp"
#include "window_driver.hpp"

namespace {

using window_test::check;
using window_test::finish;
using window_test::g_app;
using window_test::g_failures;
using window_test::g_phase;
using window_test::str;

std::string g_dir, g_token, g_shot;
std::vector<cv::shell::DialogSeen> g_dialogs;

// The screenshot after a pause, while the window is still on the screen and its event loop keeps
// painting; then the end of the run.
void screenshot_soon_then_finish() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    window_test::screenshot(g_shot);
    finish();
  }).detach();
}

// The result of a page script as JSON; a script that failed or answered no JSON ends the run.
cv::json::Value page_result(bool ok, const std::string& text) {
  check(ok, "page script ran: " + (ok ? std::string("yes") : text));
  if (!ok) finish();
  auto parsed = cv::json::parse(text);
  check(parsed.ok(), "page result is JSON");
  if (!parsed) finish();
  std::printf("page result: %s\n", text.c_str());
  return *parsed;
}

const char* kFirstScript = R"JS(
const out = {};
out.href = location.href;
out.appChildren = document.getElementById("app") ? document.getElementById("app").childElementCount : -1;
const b = window.__CV_BRIDGE__;
out.bridge = typeof b === "object" && b !== null && typeof b.invoke === "function";
const frame = document.createElement("iframe");
frame.srcdoc = "<p>inner</p>";
document.body.appendChild(frame);
await new Promise((r) => { frame.onload = r; setTimeout(r, 2000); });
out.frameBridge = frame.contentWindow ? typeof frame.contentWindow.__CV_BRIDGE__ : "no window";
frame.remove();
// Frames that post to the message channel themselves, past the bridge object: one of the page's
// own origin and one sandboxed into an origin of its own. Each reports what came back.
async function framePost(sandboxed) {
  const f = document.createElement("iframe");
  if (sandboxed) f.sandbox = "allow-scripts";
  f.srcdoc = "<script>(async () => { let r; try { const h = window.webkit && window.webkit.messageHandlers;" +
    " if (!h || !h.cv) { r = 'no channel'; } else { r = 'answer: ' + await h.cv.postMessage(JSON.stringify(" +
    "{ cmd: 'palette_for_brand', args: { args: { brand: 'dmc' } } })); } } catch (e) { r = 'thrown: ' + String(e); }" +
    " parent.postMessage(String(r).slice(0, 120), '*'); })();<\/script>";
  const got = new Promise((r) => {
    const onMessage = (e) => { if (e.source === f.contentWindow) { window.removeEventListener("message", onMessage); r(e.data); } };
    window.addEventListener("message", onMessage);
    setTimeout(() => r("no report"), 3000);
  });
  document.body.appendChild(f);
  const result = await got;
  f.remove();
  return result;
}
out.framePost = await framePost(false);
out.sandboxPost = await framePost(true);
const pal = await b.invoke("palette_for_brand", { args: { brand: "anchor" } });
out.palette = Array.isArray(pal) ? pal.length : -1;
out.firstEntry = Array.isArray(pal) ? pal[0] : null;
async function refusal(cmd, args) {
  try { await b.invoke(cmd, args); return "resolved"; } catch (e) { return typeof e === "string" ? e : "not a string: " + String(e); }
}
out.nope = await refusal("nope");
out.fsRemove = await refusal("plugin:fs|remove", {});
out.fsWrite = await refusal("plugin:fs|write_file", { path: "/tmp/x", data: [] });
out.shellExecute = await refusal("plugin:shell|execute", {});
out.shellFile = await refusal("plugin:shell|open", { path: "file:///etc/passwd" });
out.shellAttach = await refusal("plugin:shell|open", { path: "mailto:a@example.org?subject=Chart&attach=/etc/passwd" });
out.shellBidi = await refusal("plugin:shell|open", { path: "https://example.org/\u202Efdp.exe" });
out.badBrand = await refusal("palette_for_brand", { args: { brand: "cosmo" } });
out.viewport = [window.innerWidth, window.innerHeight];
const script = document.querySelector('script[type="module"][src]');
if (script) {
  const r = await fetch(script.src);
  out.scriptType = r.headers.get("content-type");
  out.scriptStatus = r.status;
}
const page = await fetch("/privacy");
out.privacyCsp = page.headers.get("content-security-policy");
out.privacyType = page.headers.get("content-type");
out.privacyIsEntry = (await page.text()).includes('id="app"');
out.save = await b.invoke("plugin:dialog|save", { options: Object.freeze({ title: "Export PDF", defaultPath: "My chart.pdf",
  filters: [{ name: "PDF", extensions: ["pdf"] }] }) });
out.open = await b.invoke("plugin:dialog|open", { options: { multiple: false,
  filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "heic"] }] } });
out.message = await b.invoke("plugin:dialog|message", { message: "Keep the layer?", title: "Corvane Studio",
  kind: "warning", buttons: { OkCancelCustom: ["Keep", "Drop"] } });
out.dismissed = await b.invoke("plugin:dialog|message", { message: "Bye", buttons: "YesNo" });
out.confirmOk = confirm("Delete the layer?");
out.confirmClosed = confirm("Really?");
alert("Failed to import image:\nnot an image");
localStorage.setItem("cv.smoke.token", TOKEN);
return out;
)JS";

const char* kSecondScript = R"JS(
const out = {};
out.href = location.href;
out.token = localStorage.getItem("cv.smoke.token");
location.assign("http://127.0.0.1:9/elsewhere");
await new Promise((r) => setTimeout(r, 800));
out.after = location.href;
return out;
)JS";

const char* kDialogScript = R"JS(
window.__CV_BRIDGE__.invoke("plugin:dialog|save", { options: { title: "Export PDF", defaultPath: "pattern.pdf",
  filters: [{ name: "PDF", extensions: ["pdf"] }] } });
return null;
)JS";

// Where the drop area's centre is on the page.
const char* kDropWhereScript = R"JS(
const until = Date.now() + 10000;
let zone = null;
while (!(zone = document.querySelector('[aria-label="Drop a photo"]')) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
if (!zone) return { missing: true };
const r = zone.getBoundingClientRect();
return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), inner: [innerWidth, innerHeight] };
)JS";

// Waits for the chart setup screen with its preview; reports what the page showed on the way.
const char* kDropWaitScript = R"JS(
const zone = document.querySelector('[aria-label="Drop a photo"]');
const seen = { release: false };
const watch = new MutationObserver(() => { if (zone.textContent.includes("Release to import")) seen.release = true; });
watch.observe(zone, { subtree: true, childList: true, characterData: true });
document.addEventListener("drop", (e) => {
  seen.drop = { types: [...(e.dataTransfer?.types ?? [])], files: e.dataTransfer?.files?.length ?? -1 };
}, true);
const until = Date.now() + 25000;
while (Date.now() < until && !document.querySelector('[data-screen="staging"] .stitch-canvas')) await new Promise((r) => setTimeout(r, 50));
watch.disconnect();
await new Promise((r) => setTimeout(r, 500));
const text = (sel) => document.querySelector(sel)?.textContent?.trim() ?? null;
return { screen: document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null, source: text(".source"),
  info: text('[data-testid="preview-info"]'), release: seen.release, drop: seen.drop ?? null };
)JS";

std::string g_drag_source;
std::atomic<int> g_drag_status{-1};

void on_drop_done(bool ok, std::string text) {
  check(ok, "page script ran: " + (ok ? std::string("yes") : text));
  for (int i = 0; i < 100 && g_drag_status.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  check(g_drag_status.load() == 0,
        "the drag source's drop was taken (status " + std::to_string(g_drag_status.load()) + ")");
  auto parsed = cv::json::parse(text);
  if (!ok || !parsed) finish();
  const auto& v = *parsed;
  std::printf("page result: %s\n", text.c_str());
  check(v.value("release", false), "the drop area said \"Release to import\" while the photo was over it");
  check(str(v, "screen") == "staging", "the dropped photo reached the chart setup screen: " + str(v, "screen"));
  check(str(v, "source") == "Source 768×512 px", "the chart setup shows the dropped photo: " + str(v, "source"));
  check(str(v, "info").rfind("120 × 80 st", 0) == 0, "with its preview: " + str(v, "info"));
  window_test::screenshot(g_shot);
  finish();
}

void on_drop_where(bool ok, std::string text) {
  check(ok, "page script ran: " + (ok ? std::string("yes") : text));
  auto parsed = cv::json::parse(text);
  if (!ok || !parsed || parsed->contains("missing")) {
    check(false, "the welcome screen shows its drop area: " + text);
    finish();
  }
  const auto& v = *parsed;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  check(window_test::window_geometry(wx, wy, ww, wh), "the window's place on the screen");
  // The web view fills the window below the menu bar.
  const int inner_h = v["inner"][1].get<int>();
  const int tx = wx + v.value("x", 0);
  const int ty = wy + (wh - inner_h) + v.value("y", 0);
  std::printf("window at %d,%d %dx%d, page %dx%d; dragging to %d,%d\n", wx, wy, ww, wh, v["inner"][0].get<int>(),
              inner_h, tx, ty);
  std::fflush(stdout);
  std::thread([tx, ty] {
    // In this phase the third argument names the photo to drop.
    std::string cmd = "'" + g_drag_source + "' '" + g_token + "' " + std::to_string(tx) + " " + std::to_string(ty);
    const int status = std::system(cmd.c_str());
    g_drag_status = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }).detach();
  cv::shell::evaluate(*g_app, kDropWaitScript, on_drop_done);
}

void on_first(bool ok, std::string text) {
  const cv::json::Value v = page_result(ok, text);
  check(str(v, "href") == "cv://localhost/index.html", "entry page loaded from the program's scheme");
  check(cv::shell::window_title(*g_app) == "Corvane Studio", "window title: " + cv::shell::window_title(*g_app));
  check(v.value("appChildren", -1) > 0, "the interface mounted into #app");
  check(v.value("bridge", false), "bridge object present");
  check(str(v, "frameBridge") == "undefined", "no bridge object inside a frame");
  for (const char* key : {"framePost", "sandboxPost"}) {
    const std::string got = str(v, key);
    check(got.rfind("answer: ", 0) != 0 ||
              got.find("\"err\":\"calls are accepted only from the application's own pages\"") != std::string::npos,
          std::string(key) + ": a frame's own message is refused: " + got);
  }
  check(v.contains("viewport") && v["viewport"].dump() == "[1200,820]",
        "the page's area is 1200 x 820: " + (v.contains("viewport") ? v["viewport"].dump() : std::string("?")));
  check(v.value("scriptStatus", 0) == 200 && str(v, "scriptType").rfind("text/javascript", 0) == 0,
        "module script served with a JavaScript type: " + str(v, "scriptType"));
  check(str(v, "privacyCsp").starts_with("script-src 'self' 'sha256-"),
        "pages carry the policy of scripts from the program's own files: " + str(v, "privacyCsp"));
  check(str(v, "privacyType").rfind("text/html", 0) == 0 && !v.value("privacyIsEntry", true),
        "/privacy answers the privacy page");
  check(v.value("palette", -1) == 444, "palette_for_brand anchor answers 444 entries");
  check(v.contains("firstEntry") && v["firstEntry"].is_object() && v["firstEntry"].contains("code"),
        "palette entries carry a code");
  check(str(v, "nope") == "Command nope not found", "unknown command: " + str(v, "nope"));
  check(str(v, "fsRemove") == "Command plugin:fs|remove not allowed by ACL", "fs remove: " + str(v, "fsRemove"));
  check(str(v, "fsWrite") == "Command plugin:fs|write_file not found", "fs write_file: " + str(v, "fsWrite"));
  check(str(v, "shellExecute") == "Command plugin:shell|execute not allowed by ACL",
        "shell execute: " + str(v, "shellExecute"));
  check(str(v, "shellFile").rfind("refused to open file:///etc/passwd", 0) == 0,
        "file address: " + str(v, "shellFile"));
  check(str(v, "shellAttach").ends_with(": a mail address may not name files to attach"),
        "mail address with an attachment: " + str(v, "shellAttach"));
  check(str(v, "shellBidi").ends_with(": the address holds bidirectional control characters"),
        "address with a bidirectional control: " + str(v, "shellBidi"));
  check(str(v, "badBrand").find("unknown variant `cosmo`") != std::string::npos,
        "argument refusal: " + str(v, "badBrand"));
  // The native dialogs as the page asked for them, and the answers that came back.
  check(g_dialogs.size() == 7, "seven dialogs shown: " + std::to_string(g_dialogs.size()));
  if (g_dialogs.size() == 7) {
    const auto& save = g_dialogs[0];
    check(save.kind == "save" && save.title == "Export PDF" && save.current_name == "My chart.pdf",
          "save dialog: " + save.kind + " \"" + save.title + "\" \"" + save.current_name + "\"");
    check(save.overwrite_confirmation, "the save dialog asks before replacing a file");
    check(save.filters == std::vector<std::string>{"PDF: *.[pP][dD][fF]"},
          "save dialog filter: " + (save.filters.empty() ? std::string("none") : save.filters[0]));
    const auto& open = g_dialogs[1];
    check(open.kind == "open" && !open.multiple && open.filters.size() == 1 &&
              open.filters[0].rfind("Image: *.[pP][nN][gG] ", 0) == 0,
          "open dialog with the image filter: " + (open.filters.empty() ? std::string("none") : open.filters[0]));
    check(g_dialogs[2].kind == "message" && g_dialogs[2].message == "Keep the layer?" &&
              g_dialogs[2].title == "Corvane Studio" &&
              g_dialogs[2].buttons == std::vector<std::string>{"Keep", "Drop"},
          "message dialog with custom buttons");
    check(g_dialogs[3].buttons == std::vector<std::string>{"Yes", "No"}, "message dialog with Yes and No");
    check(g_dialogs[4].kind == "confirm" && g_dialogs[4].message == "Delete the layer?",
          "the page's confirm is native");
    check(g_dialogs[6].kind == "alert" && g_dialogs[6].message == "Failed to import image:\nnot an image",
          "the page's alert is native");
  }
  check(v.value("confirmOk", false) == true, "confirm answered OK is true");
  check(v.contains("confirmClosed") && v["confirmClosed"] == false, "confirm closed is false");
  check(str(v, "save") == g_dir + "/export.pdf", "save answers the chosen path: " + str(v, "save"));
  check(v.contains("open") && v["open"].is_null(), "a cancelled open dialog answers null");
  check(str(v, "message") == "Drop", "message answers the pressed button: " + str(v, "message"));
  check(str(v, "dismissed") == "No", "a closed Yes/No message answers No: " + str(v, "dismissed"));

  screenshot_soon_then_finish();
}

void on_second(bool ok, std::string text) {
  const cv::json::Value v = page_result(ok, text);
  check(str(v, "token") == g_token, "local storage kept its value across the restart");
  check(str(v, "after") == "cv://localhost/index.html", "navigation off the program's scheme refused");
  if (g_failures != 0) finish();
  // Closing the window ends the event loop, and with it the process, with status 0.
  std::printf("second: closing the window\n");
  std::fflush(stdout);
  cv::shell::quit(*g_app);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[1]) != "second" && argc < 5) || (std::string(argv[1]) == "drop" && argc < 6)) {
    std::fprintf(stderr,
                 "usage: cv-shell-smoke first <data dir> <token> <shot.png> | second <data dir> <token> | "
                 "drop <data dir> <photo> <shot.png> <drag source>\n");
    return 2;
  }
  g_phase = argv[1];
  g_dir = argv[2];
  g_token = argv[3];
  if (argc > 4) g_shot = argv[4];
  if (argc > 5) g_drag_source = argv[5];
  window_test::start_watchdog(90);

  static cv::shell::TestHooks hooks;
  hooks.data_directory = g_dir;
  hooks.console_to_stdout = true;
  hooks.on_page_loaded = [](cv::shell::Application& app) {
    static bool started = false;
    if (started) return;
    started = true;
    g_app = &app;
    if (g_phase == "first") {
      std::string body = std::string("const TOKEN = ") + cv::json::quote(g_token) + ";\n" + kFirstScript;
      // Give the page's own start-up a moment to mount.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cv::shell::evaluate(app, body, on_first);
    } else if (g_phase == "drop") {
      cv::shell::evaluate(app, kDropWhereScript, on_drop_where);
    } else if (g_phase == "dialog" || g_phase == "alert") {
      cv::shell::evaluate(app,
                          g_phase == "dialog"
                              ? kDialogScript
                              : "setTimeout(() => alert(\"Failed to import image:\\nnot an image\"), 0); return null;",
                          [](bool, std::string) {});
      screenshot_soon_then_finish();
    } else {
      cv::shell::evaluate(app, kSecondScript, on_second);
    }
  };
  // Answers the dialogs of the first phase: save → a path, open → cancel, the messages → the
  // second button, then closed.
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> answer) {
    g_dialogs.push_back(seen);
    std::printf("dialog shown: %s\n", seen.kind.c_str());
    std::fflush(stdout);
    cv::shell::DialogAnswer a;
    if (seen.kind == "save") a.path = g_dir + "/export.pdf";
    if (seen.kind == "message" && g_dialogs.size() == 3) a.button = 1;
    if (seen.kind == "alert" || (seen.kind == "confirm" && g_dialogs.size() == 5)) a.button = 0;
    answer(a);
  };
  cv::shell::install_test_hooks(hooks);
  cv::app::run_with(cv::app::RunHooks{});
}
