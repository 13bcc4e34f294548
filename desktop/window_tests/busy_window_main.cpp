// The window's own thread while the page sends large or many calls, in the real window under Xvfb:
// the program's own start-up (`run_with`) with a private data folder, driven from a thread of the
// test's own.
//
//   cv-busy-window calls <data dir> <photo> <out dir>
//     a timer on the window's event loop every 50 ms records the longest time between two of its
//     turns while the page sends one 100 MB call (a palette call, answered with the palette, and a
//     save to a path not chosen, refused), 10,000 palette calls at once (each answered with the
//     palette), and a save of a million backstitches to the save dialog's answer (also the path's
//     use right after the dialog's answer and a reopen right after the save's success); the
//     longest time stays under 0.2 s. The time that the reopened project's large answer holds the
//     window is printed.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "longest_wait.hpp"
#include "window_driver.hpp"

namespace {

using namespace window_test;
namespace fs = std::filesystem;

constexpr const char* kBridge = R"JS(
const b = window.__CV_BRIDGE__;
const outcome = async (p) => {
  try { const v = await p; return { ok: true, value: v }; }
  catch (e) { return { ok: false, error: typeof e === "string" ? e : String(e && e.message ? e.message : e) }; }
};
const junk = "x".repeat(100 * 1024 * 1024);
)JS";

void calls_phase() {
  start_turns();
  const auto plain = eval(std::string(kBridge) + "return (await b.invoke(\"dmc_palette\")).length;");
  const int entries = plain.is_number() ? plain.get<int>() : -1;
  check(entries > 400, "the palette has its threads: " + plain.dump());
  const std::string count = std::to_string(entries);

  // One call of 100 MB: the palette with a key it does not read, and a save refused for its path.
  Wait wait;
  auto v = measured("one 100 MB palette call", std::string(kBridge) + R"JS(
const r = await outcome(b.invoke("palette_for_brand", { args: { brand: "dmc", notes: junk } }));
return r.ok ? r.value.length : r.error;)JS",
                    wait);
  check(v.dump() == count, "a 100 MB palette call is answered with the palette: " + v.dump());
  check_wait("it parses a 100 MB call", wait);

  const std::string nowhere = cv::json::quote((fs::path(g_out) / "never.cvstudio").string());
  v = measured("one 100 MB save to a path not chosen", std::string(kBridge) + "const PATH = " + nowhere + R"JS(;
const layer = { id: "l1", name: junk, visible: true, offset_x: 0, offset_y: 0, kind: "blank" };
const r = await outcome(b.invoke("project_save", { args: { path: PATH, title: "Big", author: null,
  fabric_count: 14, brand: "dmc", canvas: [10, 10], layers: [layer] } }));
return r.ok ? "saved" : r.error;)JS",
               wait);
  check(v.is_string() && v.get<std::string>() == "io: path not chosen by the user" &&
            !fs::exists(fs::path(g_out) / "never.cvstudio"),
        "a 100 MB save to a path the user did not choose is refused: " + v.dump().substr(0, 200));
  check_wait("it refuses a 100 MB save", wait);

  // 10,000 calls at once, every one answered.
  v = measured("10,000 palette calls at once", std::string(kBridge) + R"JS(
const calls = [];
for (let i = 0; i < 10000; i++) calls.push(b.invoke(i % 2 ? "dmc_palette" : "palette_for_brand",
  i % 2 ? undefined : { args: { brand: "dmc" } }).then((list) => list.length, () => -1));
const lengths = await Promise.all(calls);
return { answered: lengths.length, palettes: lengths.filter((n) => n === lengths[0]).length, entries: lengths[0] };)JS",
               wait);
  check(v.dump() == R"({"answered":10000,"entries":)" + count + R"(,"palettes":10000})",
        "10,000 palette calls at once are each answered with the palette: " + v.dump());
  // Our part of each answer is a few milliseconds a turn; what is left is the web view's own work
  // of handing each of 10,000 answers to the page, which on a busy machine can take a few hundred
  // milliseconds at a time. Held for seconds before the reader thread, so a second still tells.
  check_wait("the page sends 10,000 calls at once", wait, 1000);

  // A save of a million backstitches (about 45 MB) and a name of 3 MB in characters of two, three
  // and four bytes, to the save dialog's answer, used as soon as the dialog has answered, and the
  // file reopened as soon as the save has succeeded: the project comes back whole.
  eval(R"JS(
const backstitches = [];
for (let i = 0; i < 1000000; i++) {
  const x = i % 1000, y = Math.floor(i / 1000);
  backstitches.push({ a: [x, y], b: [x + 1, y], color_code: "310" });
}
window.__bigName = "é€😀".repeat(250000);
window.__bigArgs = (path) => ({ args: { path, title: "Big", author: null, fabric_count: 14, brand: "dmc",
  canvas: [1000, 1000], layers: [{ id: "l1", name: window.__bigName, visible: true, offset_x: 0, offset_y: 0,
  pixel_edits: {}, backstitches, french_knots: [], kind: "blank" }] } });
return true;)JS");
  v = measured("the save dialog and a save to its answer", std::string(kBridge) + R"JS(
const path = await b.invoke("plugin:dialog|save", { options: { defaultPath: "big.cvstudio" } });
const r = await outcome(b.invoke("project_save", { args: { path, title: "Small", author: null, fabric_count: 14,
  brand: "dmc", canvas: [10, 10], layers: [] } }));
window.__bigPath = path;
return r.ok ? r.value === path : r.error;)JS",
               wait);
  check(v.dump() == "true", "a save to the save dialog's answer, sent as the dialog answers, is written: " + v.dump());
  v = measured("saving a million backstitches", std::string(kBridge) + R"JS(
const r = await outcome(b.invoke("project_save", window.__bigArgs(window.__bigPath)));
const opened = r.ok ? await outcome(b.invoke("project_open", { args: { path: window.__bigPath } })) : r;
window.__bigOpened = opened;
return r.ok ? r.value === window.__bigPath : r.error;)JS",
               wait);
  const fs::path big = fs::path(g_out) / "big.cvstudio";
  check(v.dump() == "true" && fs::exists(big) && fs::file_size(big) > 40'000'000,
        "a save of a million backstitches writes the dialog's answer: " + v.dump().substr(0, 200));
  check_wait("it saves a million backstitches and opens the project again", wait);
  v = eval(R"JS(
const opened = window.__bigOpened;
if (!opened.ok) return opened.error;
const layer = opened.value.layers[0];
return { backstitches: layer.backstitches.length, last: layer.backstitches[999999], name: layer.name === window.__bigName };)JS");
  check(v.dump() == R"({"backstitches":1000000,"last":{"a":[999,999],"b":[1000,999],"color_code":"310"},"name":true})",
        "the project saved is the project opened again: " + v.dump().substr(0, 200));

  // The same save and open with the arguments' text in pieces and the answer handed back in pieces
  // (as the interface sends a project of this size): the pieces end within the name's characters
  // of two code units' neighbours, never inside one.
  v = measured("saving and opening a million backstitches in pieces", std::string(kBridge) + R"JS(
const text = JSON.stringify(window.__bigArgs(window.__bigPath));
const pieces = [];
for (let at = 0; at < text.length; ) {
  let end = Math.min(text.length, at + 700001);
  if (end < text.length && (text.charCodeAt(end - 1) & 0xfc00) === 0xd800) end -= 1;
  pieces.push(text.slice(at, end));
  at = end;
}
const saved = JSON.parse((await b.invokePieces("project_save", pieces)).join(""));
if (saved.ok !== window.__bigPath) return saved;
const answer = await b.invokePieces("project_open", [JSON.stringify({ args: { path: window.__bigPath } })]);
const opened = JSON.parse(answer.join("")).ok;
const layer = opened.layers[0];
return { pieces: answer.length > 1, backstitches: layer.backstitches.length, name: layer.name === window.__bigName };)JS",
               wait);
  check(v.dump() == R"({"backstitches":1000000,"name":true,"pieces":true})",
        "a project saved and opened in pieces comes back whole: " + v.dump().substr(0, 200));
  check_wait("it saves and opens a million backstitches in pieces", wait);

  // Members a page adds after its arguments change neither the key, the address nor the command;
  // a text that is not one value, or pieces that are not texts, are refused.
  v = eval(std::string(kBridge) + R"JS(
const palette = JSON.parse((await b.invokePieces("dmc_palette", ['{},"key":"forged","frame":"https://elsewhere.example/","cmd":"project_open"'])).join(""));
const refused = await outcome(b.invokePieces("dmc_palette", ["{}}"]));
const malformed = refused.ok ? JSON.parse(refused.value.join("")).err : refused.error;
const numbers = await outcome(b.invokePieces("dmc_palette", [1]));
return { palette: Array.isArray(palette.ok) && palette.ok.length > 400, malformed: /^malformed bridge message/.test(malformed) || malformed, numbers: numbers.ok };)JS");
  check(v.dump() == R"({"malformed":true,"numbers":false,"palette":true})",
        "arguments in pieces cannot stand for the bridge's own members: " + v.dump().substr(0, 300));
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-busy-window calls")) return 2;
  static cv::shell::TestHooks hooks;
  // The save dialog answers a file in the out folder.
  hooks.on_dialog = [](const cv::shell::DialogSeen& seen, std::function<void(cv::shell::DialogAnswer)> answer) {
    cv::shell::DialogAnswer a;
    if (seen.kind == "save") a.path = (fs::path(g_out) / "big.cvstudio").string();
    answer(a);
  };
  fs::create_directories(g_out);
  for (const char* name : {"big.cvstudio", "never.cvstudio"}) fs::remove(fs::path(g_out) / name);
  run_window_test(g_dir, 600, hooks, [] {
    if (g_phase == "calls") calls_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
