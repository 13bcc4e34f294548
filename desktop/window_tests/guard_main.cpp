// What the page may not do to the stitcher's files and to the window, in the real window under
// Xvfb: the program's own start-up (`run_with`) with a private data folder, driven from a thread of
// the test's own.
//
//   cv-guard-window paths <data dir> <photo> <out dir>
//     the commands that open and write files refuse every path the user did not choose (the
//     files in the out folder stay as they were) and take those chosen in the open and save
//     dialogs: save, reopen, import, export; each choice only for what it allows: a photo from the
//     open dialog is never written, a save dialog's file is read only once written and is written
//     by every writing command, a project from the open dialog is saved again once opened; a
//     save dialog's name that another program then makes a link to a file elsewhere is written
//     by no command, and nothing is made where the link points; a dialog answer whose name is not
//     UTF-8 (Latin-1) is refused with the shell's message and answers as cancelled, and nothing
//     is written.
//   cv-guard-window frames <data dir> <photo> <out dir>
//     frames inside the page load about:blank and about:srcdoc; the top frame stays on the
//     interface's document, with its project and its unsaved work, whatever the page's script
//     tells it (also a reload, a form sent to itself, another page of its own, a javascript:
//     address), while the address's fragment and the history state still change.
//   cv-guard-window drop <data dir> <photo> <out dir> <drag source>
//     a photo whose name is not UTF-8, dragged onto the welcome screen by a drag source of the
//     test's own (real pointer events), is refused with the shell's message; the page stays on
//     the welcome screen. A photo with a UTF-8 name, dropped, is imported and never written.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;
namespace fs = std::filesystem;

constexpr const char* kRefusedName = "This file name is not valid UTF-8 and can't be used; rename the file.";

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<cv::shell::DialogSeen> g_dialogs;  // every dialog shown, in order
std::deque<std::string> g_file_answers;        // the paths the next file dialogs answer, in order
std::string g_drag_source;
std::vector<std::string> g_refused;  // the navigations the window refused, in order

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool wait_dialogs(std::size_t n) {
  std::unique_lock lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(15), [n] { return g_dialogs.size() >= n; });
}

std::string kinds() {
  std::lock_guard lock(g_mu);
  std::string s;
  for (const auto& d : g_dialogs)
    s += (s.empty() ? "" : ", ") + d.kind + (d.message.empty() ? "" : " \"" + d.message + "\"");
  return s;
}

// Page script: `outcome(promise)` answers what a call came to, its value's kind or its refusal.
constexpr const char* kOutcome = R"JS(
const outcome = async (p) => {
  try { const v = await p; return "resolved " + (typeof v === "string" ? v : typeof v); }
  catch (e) { return "refused " + (typeof e === "string" ? e : String(e && e.message ? e.message : e)); }
};
const b = window.__CV_BRIDGE__;
)JS";

// Page script (after chart_of_photo and kOutcome): `writes(path)` answers what each writing
// command came to over the path, with argument records that the commands take whole: the export
// first and the project last, so that a file they may write ends as the project.
constexpr const char* kWrites = R"JS(
const writes = async (path) => ({
  pdf: await outcome(editor.exportPdf({ doc_id: doc.id, path, paper: "a4", fabric_count: 14, overlap_stitches: 2,
    cells_per_page_x: 60, cells_per_page_y: 80 })),
  document: await outcome(b.invoke("document_save",
    { args: { doc_id: doc.id, path, title: "Fox", fabric_count: 14, author: null } })),
  project: await outcome(editor.saveProject(path)),
});
)JS";

// Whether each writing command came to `expected` in a result of writes().
void check_writes(const cv::json::Value& v, const std::string& expected, const std::string& what) {
  for (const char* key : {"pdf", "document", "project"})
    check(v.is_object() && str(v, key) == expected, what + " (" + key + "): " + str(v, key));
}

void paths_phase() {
  const fs::path out = g_out;
  const fs::path secret = out / "secret.png", keep = out / "keep.cvstudio", chosen = out / "chosen.cvstudio";
  const fs::path latin_open = out / "caf\xe9.cvstudio", latin_save = out / "over\xe9.cvstudio";
  const fs::path replaced = out / "over\xef\xbf\xbd.cvstudio", pdf = out / "chosen.pdf";
  for (const auto& p : {chosen, replaced, pdf}) fs::remove(p);
  fs::copy_file(g_photo, secret, fs::copy_options::overwrite_existing);
  write_file(keep, "keep");
  write_file(latin_save, "keep");
  write_file(latin_open, read_file(keep));
  const std::string q_secret = cv::json::quote(secret.string()), q_keep = cv::json::quote(keep.string());

  // Paths the user never chose: refused before anything is read or written.
  auto refused = page(chart_of_photo(g_photo, 30, 20, 6) + kOutcome + "const SECRET = " + q_secret +
                      ", KEEP = " + q_keep + ";\n" + R"JS(
return {
  importOther: await outcome(ipc.image.importPath(SECRET)),
  openOther: await outcome(ipc.project.open(KEEP)),
  documentOpen: await outcome(b.invoke("document_open", { path: "/etc/hostname" })),
  saveOther: await outcome(editor.saveProject(KEEP)),
  saveAsList: await outcome(b.invoke("project_save", { args: [KEEP] })),
  exportOther: await outcome(b.invoke("export_pdf", { args: { doc_id: doc.id, path: KEEP } })),
  passwd: await outcome(ipc.project.open("/etc/passwd")),
};)JS");
  const std::string no = "refused io: path not chosen by the user";
  for (const char* key :
       {"importOther", "openOther", "documentOpen", "saveOther", "saveAsList", "exportOther", "passwd"})
    check(str(refused, key) == no, std::string(key) + ": " + str(refused, key));
  check(read_file(keep) == "keep", "the file the user did not choose is unchanged");

  // Chosen in the dialogs: saved, reopened, imported, exported.
  {
    std::lock_guard lock(g_mu);
    g_file_answers = {chosen.string(), secret.string(), pdf.string()};
  }
  auto taken = page(chart_of_photo(g_photo, 30, 20, 6) + kOutcome + R"JS(
const saveAt = await b.invoke("plugin:dialog|save", { options: { title: "Save pattern", defaultPath: "pattern.cvstudio" } });
const saved = await outcome(editor.saveProject(saveAt));
const reopened = await ipc.project.open(saveAt).then((p) => p.layers.length, (e) => String(e));
const photo = await b.invoke("plugin:dialog|open", { options: { multiple: false } });
const imported = await ipc.image.importPath(photo).then((d) => typeof d.id, (e) => String(e));
const pdfAt = await b.invoke("plugin:dialog|save", { options: { title: "Export PDF", defaultPath: "pattern.pdf" } });
// Too few fields for an export: the command's own refusal shows the path passed.
const exported = await outcome(b.invoke("export_pdf", { args: { doc_id: doc.id, path: pdfAt } }));
return { saveAt, saved, reopened, imported, exported };)JS");
  check(str(taken, "saved") == "resolved " + chosen.string(),
        "a path chosen in the save dialog is saved: " + str(taken, "saved"));
  check(fs::exists(chosen), "the project file is written");
  check(taken.contains("reopened") && taken["reopened"] == 1, "the saved project reopens: " + taken["reopened"].dump());
  check(str(taken, "imported") == "string", "the photo chosen in the open dialog imports: " + taken["imported"].dump());
  check(str(taken, "exported").find("invalid args `args` for command `export_pdf`") != std::string::npos,
        "the export reaches its command with the chosen path: " + str(taken, "exported"));

  // Each choice for what it allows. The photo answered by the open dialog above was read; the
  // page's script may not write over it. A file the save dialog answers is not read before this
  // run has written it, and then any writing command may write it. A project the open dialog
  // answers is saved again once it has been opened as the project, not before and not when the
  // open failed.
  const fs::path fresh = out / "fresh.cvstudio", opened = out / "opened.cvstudio";
  write_file(fresh, "keep");
  fs::copy_file(chosen, opened, fs::copy_options::overwrite_existing);
  const std::string photo_bytes = read_file(g_photo);
  {
    std::lock_guard lock(g_mu);
    g_file_answers = {fresh.string(), opened.string()};
  }
  auto grants = page(chart_of_photo(g_photo, 30, 20, 6) + kOutcome + kWrites + "const SECRET = " + q_secret + ";\n" +
                     R"JS(
const overPhoto = await writes(SECRET);
const freshAt = await b.invoke("plugin:dialog|save", { options: { title: "Save pattern", defaultPath: "fresh.cvstudio" } });
const freshUnwritten = await outcome(ipc.project.open(freshAt));
const overFresh = await writes(freshAt);
const freshReopened = await ipc.project.open(freshAt).then((p) => p.layers.length, (e) => String(e));
const openAt = await b.invoke("plugin:dialog|open", { options: { multiple: false } });
const beforeOpen = await outcome(editor.saveProject(openAt));
const photoAsProject = await outcome(ipc.project.open(SECRET));
const afterFailedOpen = await outcome(editor.saveProject(SECRET));
const opened = await outcome(ipc.project.open(openAt));
const afterOpen = await outcome(editor.saveProject(openAt));
return { overPhoto, freshUnwritten, overFresh, freshReopened, beforeOpen, photoAsProject, afterFailedOpen, opened,
  afterOpen };)JS");
  check_writes(grants["overPhoto"], no, "the photo chosen in the open dialog is not written");
  check(read_file(secret) == photo_bytes, "the photo is as it was");
  check(str(grants, "freshUnwritten") == no,
        "a save dialog's file is not read before it is written: " + str(grants, "freshUnwritten"));
  check_writes(grants["overFresh"], "resolved " + fresh.string(),
               "every writing command writes the save dialog's file");
  check(grants.contains("freshReopened") && grants["freshReopened"] == 1,
        "and once written it is read: " + grants["freshReopened"].dump());
  check(str(grants, "beforeOpen") == no,
        "a project from the open dialog is not written unopened: " + str(grants, "beforeOpen"));
  check(str(grants, "photoAsProject").starts_with("refused ") && str(grants, "photoAsProject") != no,
        "the photo opened as a project is refused by the core: " + str(grants, "photoAsProject"));
  check(str(grants, "afterFailedOpen") == no,
        "and stays unwritten after the failed open: " + str(grants, "afterFailedOpen"));
  check(str(grants, "opened") == "resolved object", "the project opens: " + str(grants, "opened"));
  check(str(grants, "afterOpen") == "resolved " + opened.string(),
        "and is then saved where it came from: " + str(grants, "afterOpen"));
  check(read_file(secret) == photo_bytes, "the photo is still as it was");

  // A name chosen in the save dialog that another program then turns into a link to a file not
  // made yet, in a folder the user never chose: every writing command refuses it, and nothing is
  // made where the link points.
  const fs::path redirected = out / "redirected.cvstudio", elsewhere = out / "elsewhere";
  const fs::path planted = elsewhere / "planted.cvstudio";
  fs::remove(redirected);
  fs::remove_all(elsewhere);
  fs::create_directory(elsewhere);
  {
    std::lock_guard lock(g_mu);
    g_file_answers = {redirected.string()};
  }
  auto picked = page(std::string(kOutcome) + R"JS(
return { saveAt: await b.invoke("plugin:dialog|save", { options: { title: "Save pattern", defaultPath: "redirected.cvstudio" } }) };)JS");
  check(str(picked, "saveAt") == redirected.string(), "the save dialog answers the chosen name: " + picked.dump());
  fs::create_symlink(planted, redirected);
  auto through = page(chart_of_photo(g_photo, 30, 20, 6) + kOutcome + kWrites + "return await writes(" +
                      cv::json::quote(redirected.string()) + ");");
  check_writes(through, no, "a link planted at the chosen name is not written through");
  check(!fs::exists(planted) && fs::is_empty(elsewhere), "nothing is made where the planted link points");
  check(fs::is_symlink(redirected), "the planted link is left as it was");

  // Names that are not UTF-8: refused with the shell's message, answered as cancelled.
  std::size_t before = 0;
  {
    std::lock_guard lock(g_mu);
    before = g_dialogs.size();
    g_file_answers = {latin_open.string(), latin_save.string()};
  }
  auto latin = page(std::string(kOutcome) + R"JS(
const opened = await b.invoke("plugin:dialog|open", { options: { multiple: false } });
const saved = await b.invoke("plugin:dialog|save", { options: { title: "Save pattern", defaultPath: "over.cvstudio" } });
return { opened, saved };)JS");
  check(latin.contains("opened") && latin["opened"].is_null(),
        "the open dialog's Latin-1 answer comes as cancelled: " + latin.dump());
  check(latin.contains("saved") && latin["saved"].is_null(),
        "the save dialog's Latin-1 answer comes as cancelled: " + latin.dump());
  {
    std::lock_guard lock(g_mu);
    const bool shown = g_dialogs.size() == before + 4 && g_dialogs[before + 1].kind == "message" &&
                       g_dialogs[before + 1].message == kRefusedName && g_dialogs[before + 3].kind == "message" &&
                       g_dialogs[before + 3].message == kRefusedName;
    check(shown, "each refusal is told in a message dialog");
  }
  std::printf("dialogs: %s\n", kinds().c_str());
  check(read_file(latin_save) == "keep" && !fs::exists(replaced), "nothing is written beside or over the Latin-1 file");

  // Where a save dialog opens and what it proposes: a default path the user never chose gives a
  // plain name only, in the home folder, never the folder it names (which exists here); the
  // project opened above is proposed where it came from, under its own name.
  const fs::path trap = out / "trap";
  fs::create_directories(trap);
  {
    std::lock_guard lock(g_mu);
    before = g_dialogs.size();
    g_file_answers = {"", ""};
  }
  page(std::string(kOutcome) + "const TRAP = " + cv::json::quote((trap / "autostart\nname\u202e.pdf").string()) +
       ", OPENED = " + cv::json::quote(opened.string()) + ";\n" + R"JS(
await b.invoke("plugin:dialog|save", { options: { title: "Export PDF", defaultPath: TRAP } });
await b.invoke("plugin:dialog|save", { options: { title: "Save pattern", defaultPath: OPENED } });
return null;)JS");
  std::vector<cv::shell::DialogSeen> shown;
  {
    std::lock_guard lock(g_mu);
    shown.assign(g_dialogs.begin() + static_cast<std::ptrdiff_t>(before), g_dialogs.end());
  }
  check(shown.size() == 2, "two save dialogs shown: " + kinds());
  if (shown.size() == 2) {
    const auto& named = shown[0];
    check(named.current_name == "autostart name.pdf",
          "the page's path is proposed as a plain name: " + named.current_name);
    check(named.current_folder == g_get_home_dir(),
          "in the home folder, not the one the page named: " + named.current_folder);
    const auto& own = shown[1];
    check(own.current_name == "opened.cvstudio" && own.current_folder == fs::canonical(out).string(),
          "the opened project is proposed where it came from: " + own.current_folder + " / " + own.current_name);
  }
}

void frames_phase() {
  auto inner = page(std::string(kWaitHook) + R"JS(
window.__CV_BRIDGE__.setUnsaved(true);
const load = (set) => new Promise((r) => {
  const f = document.createElement("iframe");
  f.onload = () => r(f);
  set(f);
  document.body.appendChild(f);
  setTimeout(() => r(f), 3000);
});
const blank = await load((f) => { f.src = "about:blank"; });
const own = await load((f) => { f.srcdoc = "<p id='x'>inner</p>"; });
const out = { blank: blank.contentWindow.location.href, srcdoc: own.contentWindow.location.href,
  inner: own.contentDocument.getElementById("x")?.textContent ?? null };
await new Promise((r) => { own.onload = r; own.contentWindow.location.href = "about:blank"; setTimeout(r, 3000); });
out.thenBlank = own.contentWindow.location.href;
blank.remove();
own.remove();
return out;)JS");
  check(str(inner, "blank") == "about:blank", "a frame loads about:blank: " + str(inner, "blank"));
  check(str(inner, "srcdoc") == "about:srcdoc" && str(inner, "inner") == "inner",
        "a frame loads its srcdoc: " + inner.dump());
  check(str(inner, "thenBlank") == "about:blank",
        "a frame goes from its srcdoc to about:blank: " + str(inner, "thenBlank"));
  for (int i = 0; i < 40 && !on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); }); ++i) sleep_ms(50);

  // The top frame's ways of leaving: by its own script, by a form or a link aimed at it, and by a
  // frame inside it. A marker of the test's own tells the same document from a reloaded one.
  eval("window.__cvGuardMarker = 'kept'; return null;");
  const char* kTopForm =
      "const f = document.createElement('form'); f.action = 'about:blank'; f.target = '_top'; "
      "document.body.appendChild(f); f.submit();";
  const char* kTopLink =
      "const a = document.createElement('a'); a.href = 'about:srcdoc'; a.target = '_top'; "
      "document.body.appendChild(a); a.click();";
  const char* kFromFrame =
      "const f = document.createElement('iframe'); "
      "f.srcdoc = '<script>top.location.href = \\'about:blank\\';</scr' + 'ipt>'; "
      "document.body.appendChild(f);";
  for (const char* go :
       {"location.href = 'about:blank';", "location.replace('about:srcdoc');", "window.open('about:blank', '_self');",
        "location.assign('about:blank#top');", kTopForm, kTopLink, kFromFrame}) {
    eval(std::string("setTimeout(() => { ") + go + " }, 0); return null;");
    sleep_ms(1500);
    const std::string uri = on_main([] { return cv::shell::page_uri(*g_app); });
    auto after = eval(
        "return { href: location.href, hook: !!window.__cvTest, marker: window.__cvGuardMarker ?? null, "
        "app: document.getElementById('app')?.childElementCount ?? 0 };");
    check(uri == "cv://localhost/index.html" && str(after, "href") == uri && after.value("hook", false) &&
              str(after, "marker") == "kept" && after.value("app", 0) > 0,
          std::string("the top frame stays on the interface after ") + go + " " + uri + " " + after.dump());
    check(on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); }),
          std::string("and its unsaved work after ") + go);
  }

  // Within the interface's own address: a reload, a form sent to itself, another of its pages and
  // the same address anew, each refused by the window (the test waits for the refusal), and a
  // javascript: address, which asks the window nothing and which the page's policy refuses (the
  // test waits for the page's violation event); the document stays, with its unsaved work.
  const char* kPostToSelf =
      "const f = document.createElement('form'); f.method = 'post'; f.action = location.href; "
      "document.body.appendChild(f); f.submit();";
  struct Attempt {
    const char* go;
    bool asks_the_window;
  };
  const Attempt attempts[] = {
      {"location.reload();", true},
      {kPostToSelf, true},
      {"location.href = '/privacy.html';", true},
      {"location.href = location.href;", true},
      {"location.href = \"javascript:'<p>replaced</p>'\";", false},
  };
  for (const auto& a : attempts) {
    std::size_t refused_before = 0;
    {
      std::lock_guard lock(g_mu);
      refused_before = g_refused.size();
    }
    auto seen =
        eval(std::string(R"JS(
const violation = new Promise((r) => document.addEventListener("securitypolicyviolation",
  (e) => r(e.effectiveDirective || e.violatedDirective), { once: true }));
setTimeout(() => { )JS") +
             a.go + R"JS( }, 0);
)JS" +
             (a.asks_the_window ? "return null;"
                                : "return await Promise.race([violation, new Promise((r) => setTimeout(() => r(null), "
                                  "10000))]);"));
    if (a.asks_the_window) {
      std::unique_lock lock(g_mu);
      check(g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_refused.size() > refused_before; }),
            std::string("the window refuses ") + a.go);
    } else {
      check(seen.is_string() && seen.get<std::string>().starts_with("script-src"),
            std::string("the page's policy refuses ") + a.go + " " + seen.dump());
    }
    const std::string uri = on_main([] { return cv::shell::page_uri(*g_app); });
    auto after = eval(
        "return { href: location.href, marker: window.__cvGuardMarker ?? null, "
        "app: document.getElementById('app')?.childElementCount ?? 0 };");
    check(uri == "cv://localhost/index.html" && str(after, "href") == uri && str(after, "marker") == "kept" &&
              after.value("app", 0) > 0,
          std::string("the top frame stays on its document after ") + a.go + " " + uri + " " + after.dump());
    check(on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); }),
          std::string("and its unsaved work after ") + a.go);
  }

  // Changes within the document go through: the fragment, history state, and back again.
  auto within = eval(R"JS(
const event = (name) => new Promise((r) => window.addEventListener(name, r, { once: true }));
const hashed = event("hashchange");
location.hash = "part";
await hashed;
const fragment = location.href;
history.pushState({ step: 1 }, "", "#pushed");
const pushed = { href: location.href, step: history.state?.step ?? null };
const popped = event("popstate");
history.back();
await popped;
const back = location.href;
history.replaceState(null, "", location.pathname);
return { fragment, pushed, back, restored: location.href, marker: window.__cvGuardMarker ?? null };)JS");
  check(str(within, "fragment") == "cv://localhost/index.html#part", "the fragment changes: " + within.dump());
  check(within.contains("pushed") && str(within["pushed"], "href") == "cv://localhost/index.html#pushed" &&
            within["pushed"].value("step", 0) == 1,
        "history state is pushed: " + within.dump());
  check(str(within, "back") == "cv://localhost/index.html#part" && str(within, "marker") == "kept",
        "and gone back in the same document: " + within.dump());
  check(str(within, "restored") == "cv://localhost/index.html", "the address is put back: " + within.dump());
  check(on_main([] { return cv::shell::page_holds_unsaved_work(*g_app); }), "the unsaved work is still there");
}

void drop_phase() {
  const fs::path photo = fs::path(g_out) / "ph\xf6to.png";
  fs::copy_file(g_photo, photo, fs::copy_options::overwrite_existing);
  auto where = page(std::string(kWaitHook) + R"JS(
const zone = await until(() => document.querySelector('[aria-label="Drop a photo"]'), "the drop area");
const r = zone.getBoundingClientRect();
return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), inner: innerHeight };)JS");
  int wx = 0, wy = 0, ww = 0, wh = 0;
  check(window_geometry(wx, wy, ww, wh), "the window's place on the screen");
  const int tx = wx + where.value("x", 0), ty = wy + (wh - where.value("inner", 0)) + where.value("y", 0);
  const std::string cmd =
      "'" + g_drag_source + "' '" + photo.string() + "' " + std::to_string(tx) + " " + std::to_string(ty);
  const int status = std::system(cmd.c_str());
  check(WIFEXITED(status), "the drag source ran");
  check(wait_dialogs(1), "a dialog opened after the drop");
  {
    std::lock_guard lock(g_mu);
    check(!g_dialogs.empty() && g_dialogs[0].kind == "message" && g_dialogs[0].message == kRefusedName,
          "the drop of a Latin-1 name is refused in a message dialog");
  }
  sleep_ms(1500);
  auto screen = page("return document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null;");
  check(screen == "welcome", "the page stays on the welcome screen: " + screen.dump());

  // A photo with a UTF-8 name, dropped: the page imports it (the chart setup shows it); the page's
  // script may read it again but write over it with no command.
  const fs::path dropped = fs::path(g_out) / "dropped fox.png";
  fs::copy_file(g_photo, dropped, fs::copy_options::overwrite_existing);
  const std::string drop_cmd =
      "'" + g_drag_source + "' '" + dropped.string() + "' " + std::to_string(tx) + " " + std::to_string(ty);
  const int drop_status = std::system(drop_cmd.c_str());
  check(WIFEXITED(drop_status) && WEXITSTATUS(drop_status) == 0, "the drag source dropped the photo");
  auto staged = page(std::string(kWaitHook) +
                     "return !!(await until(() => document.querySelector('[data-screen=\"staging\"]'), "
                     "'the chart setup'));");
  check(staged == true, "the dropped photo reaches the chart setup");
  auto over = page(chart_of_photo(g_photo, 30, 20, 6) + kOutcome + kWrites +
                   "const DROPPED = " + cv::json::quote(dropped.string()) + ";\n" + R"JS(
const overDropped = await writes(DROPPED);
const reread = await outcome(ipc.image.importPath(DROPPED));
return { overDropped, reread };)JS");
  check_writes(over["overDropped"], "refused io: path not chosen by the user", "the dropped photo is not written");
  check(str(over, "reread") == "resolved object", "the dropped photo is read again: " + str(over, "reread"));
  check(read_file(dropped) == read_file(g_photo), "the dropped photo is as it was");
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-guard-window paths|frames|drop")) return 2;
  if (argc > 5) g_drag_source = argv[5];
  static cv::shell::TestHooks hooks;
  // File dialogs answer the planned paths in turn (none left: cancelled); messages are closed
  // with their first button.
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> answer) {
    std::printf("dialog shown: %s \"%s\"\n", seen.kind.c_str(), seen.message.c_str());
    std::fflush(stdout);
    cv::shell::DialogAnswer a;
    {
      std::lock_guard lock(g_mu);
      g_dialogs.push_back(seen);
      if (seen.kind == "message") {
        a.button = 0;
      } else if (!g_file_answers.empty()) {
        a.path = g_file_answers.front();
        g_file_answers.pop_front();
      }
    }
    g_cv.notify_all();
    answer(a);
  };
  hooks.on_navigation_refused = [](const std::string& address) {
    std::printf("navigation refused: %s\n", address.c_str());
    std::fflush(stdout);
    {
      std::lock_guard lock(g_mu);
      g_refused.push_back(address);
    }
    g_cv.notify_all();
  };
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (g_phase == "paths") paths_phase();
    else if (g_phase == "frames") frames_phase();
    else if (g_phase == "drop") drop_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
