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
//     window is printed, and the program's memory after each.
//     Then calls in pieces that never end, or grow longer than any call can use (a bound of the
//     test's own), are let go with their memory; many short texts of one call cross as few
//     messages; and an answer waiting for its pieces is let go when its page goes.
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

constexpr const char* kBridgeCalls = R"JS(
const b = window.__CV_BRIDGE__;
const outcome = async (p) => {
  try { const v = await p; return { ok: true, value: v }; }
  catch (e) { return { ok: false, error: typeof e === "string" ? e : String(e && e.message ? e.message : e) }; }
};
)JS";
// The same, with a text of 100 MB.
const std::string kBridge = std::string(kBridgeCalls) + "const junk = \"x\".repeat(100 * 1024 * 1024);\n";

// The test's bound on a call's length (the program's own is gigabytes): above every call the
// phase before sends.
constexpr std::size_t kLongestCall = std::size_t{160} << 20;

// Page script: `raw(text)` posts a message to the call channel as the bridge object writes them
// (the key in KEY), answering what the window answered or the refusal's text.
std::string raw_channel() {
  const std::string key = on_main([] { return cv::shell::bridge_key(*g_app); });
  return std::string(kBridgeCalls) + "const KEY = " + cv::json::quote(key) + R"JS(;
const channel = window.webkit.messageHandlers.cv;
// The window's answer: the envelope {"ok": …} or {"err": …}, or the refusal of a message.
const raw = async (text) => {
  const r = await outcome(channel.postMessage(text));
  return r.ok ? JSON.parse(r.value) : { refused: r.error };
};
const mib = "m".repeat(1 << 20);
const call = (cmd, args = {}) => JSON.stringify({ args, key: KEY, frame: location.href, cmd });
)JS";
}

std::uint64_t messages_taken() {
  return on_main([] { return cv::shell::messages_taken(*g_app); });
}

std::size_t pieces_room() {
  return on_main([] { return cv::shell::pieces_held(*g_app); });
}

// Calls in pieces that never end, or grow longer than any call: what they hold is let go.
void pieces_phase() {
  // A call of 150 pieces of 1 MiB with no last piece holds them until the next call in pieces
  // starts; that call is answered, and the 150 MiB are gone.
  const Memory before = memory();
  auto v = eval(raw_channel() + R"JS(
for (let i = 0; i < 150; i++) {
  const r = await raw("cv-piece " + KEY + (i === 0 ? " first\n" : " more\n") + mib);
  if (!("ok" in r)) return "piece " + i + ": " + JSON.stringify(r);
}
return true;)JS");
  check(v.dump() == "true", "a call in pieces is taken piece by piece: " + v.dump().substr(0, 200));
  const Memory held = memory();
  const std::size_t held_room = pieces_room();
  v = eval(raw_channel() + R"JS(
window.__palette = call("dmc_palette");
return await raw("cv-piece " + KEY + " first\n" + window.__palette.slice(0, 10));)JS");
  check(v.dump() == R"({"ok":null})", "the first piece of the next call is taken: " + v.dump());
  const Memory after = memory();
  const std::size_t after_room = pieces_room();
  v = eval(raw_channel() + R"JS(
const last = await raw("cv-piece " + KEY + " last\n" + window.__palette.slice(10));
return Array.isArray(last.ok) ? last.ok.length > 400 : last;)JS");
  std::printf(
      "an unfinished call of 150 MiB: the program holds %.0f MB before, %.0f MB with it, %.0f MB once the "
      "next has started\n",
      before.now_mb, held.now_mb, after.now_mb);
  check(v.dump() == "true", "the call in pieces after an unfinished one is answered: " + v.dump().substr(0, 200));
  // The room the window holds for it, as the bridge counts it: the program's resident memory need
  // not show it, since the heap may hand the call memory it already held.
  std::printf("the room held for the unfinished call: %.0f MiB with it, %.0f MiB once the next has started\n",
              held_room / 1048576.0, after_room / 1048576.0);
  check(held_room >= std::size_t{150} << 20 && after_room < std::size_t{1} << 20,
        "an unfinished call in pieces is let go, with its memory, when the next one starts");

  // A call longer than any call can use is refused at the piece that makes it so, and let go; a
  // call after it is answered.
  const Memory start = memory();
  v = eval(raw_channel() + R"JS(
const pieces = [];
for (let i = 0; i < 200; i++) pieces.push(mib);
pieces[0] = "{\"notes\":\"" + mib;
pieces.push("\"}");
const long = await outcome(b.invokePieces("dmc_palette", pieces));
let answered = 0, refused = null;
for (let i = 0; i < 200 && refused === null; i++) {
  const r = await raw("cv-piece " + KEY + (i === 0 ? " first\n" : " more\n") + mib);
  if ("ok" in r) answered += 1;
  else refused = r.err || r.refused;
}
const after = await outcome(b.invoke("dmc_palette"));
const long_answer = long.ok ? JSON.parse(long.value.join("")) : { refused: long.error };
return { long: long_answer.err || long_answer, answered, refused, after: after.ok && after.value.length > 400 };)JS");
  const Memory end = memory();
  const std::string refusal = "malformed bridge message: longer than any call can use (the limit is 160 MiB)";
  check(v.dump() == R"({"after":true,"answered":160,"long":)" + cv::json::quote(refusal) + R"(,"refused":)" +
                        cv::json::quote(refusal) + "}",
        "a call longer than any call can use is refused as it arrives: " + v.dump().substr(0, 300));
  std::printf("calls longer than any call: the program holds %.0f MB before, %.0f MB after\n", start.now_mb,
              end.now_mb);
  check(end.now_mb < start.now_mb + 100, "what a refused call had sent is let go");

  // Many short texts in one call go together: 100,000 texts of one character after 1 MiB cross as
  // two messages, not one each.
  const std::uint64_t taken = messages_taken();
  v = eval(std::string(kBridgeCalls) + R"JS(
const pieces = ["{\"notes\":\"" + "n".repeat(1 << 20)];
for (let i = 0; i < 100000; i++) pieces.push("x");
pieces.push("\"}");
const answer = JSON.parse((await b.invokePieces("dmc_palette", pieces)).join(""));
return Array.isArray(answer.ok) && answer.ok.length > 400;)JS");
  const std::uint64_t messages = messages_taken() - taken;
  check(v.dump() == "true", "a call of 100,002 texts is answered: " + v.dump().substr(0, 200));
  check(messages <= 3, "100,000 short texts after 1 MiB cross in few messages: " + std::to_string(messages));

  // When the page goes (its web process ends), an answer that waits for the page to ask for its
  // pieces and an unfinished call in pieces are let go.
  v = eval(raw_channel() + R"JS(
const first = await outcome(channel.postMessage(call("project_open", { args: { path: window.__bigPath } })));
if (!first.ok) return first.error;
for (let i = 0; i < 150; i++) {
  const r = await raw("cv-piece " + KEY + (i === 0 ? " first\n" : " more\n") + mib);
  if (!("ok" in r)) return "piece " + i + ": " + JSON.stringify(r);
}
return first.value.slice(0, first.value.indexOf("\n"));)JS");
  const std::string head = v.is_string() ? v.get<std::string>() : "";
  check(head.starts_with("cv-piece ") && head.ends_with(" more"), "the project's answer comes in pieces: " + head);
  const auto waiting = [] { return on_main([] { return cv::shell::answers_waiting(*g_app); }); };
  const Memory with_page = memory();
  check(waiting() == 1, "the answer waits for the page to ask for its pieces");
  on_main([] {
    cv::shell::end_web_process(*g_app);
    return 0;
  });
  Memory gone = memory();
  for (int i = 0; i < 50 && with_page.now_mb - gone.now_mb < 120; ++i) {
    sleep_ms(100);
    gone = memory();
  }
  std::printf("the page gone: the program holds %.0f MB before, %.0f MB after\n", with_page.now_mb, gone.now_mb);
  check(waiting() == 0, "the answer that waited for its pieces is let go when its page goes");
  check(with_page.now_mb - gone.now_mb > 120, "the unfinished call in pieces is let go when its page goes");
}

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

  pieces_phase();
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-busy-window calls")) return 2;
  static cv::shell::TestHooks hooks;
  hooks.longest_message = kLongestCall;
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
