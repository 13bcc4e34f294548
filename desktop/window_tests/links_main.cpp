// Opening addresses from the page in the real window under Xvfb: the program's own start-up
// (`run_with`) with a private data folder, driven from a thread of the test's own. The default
// application for https addresses is a stand-in of the test's own (a desktop file in a data folder
// of the test's, named the default in its configuration folder) that writes each address it is
// given to a file: no real program starts.
//
//   cv-links-window opens <data dir> <photo> <out dir>
//     200 opens from the page at once, with nothing pressed: every one refused with the window's
//     sentence, none handed on, and the window's thread never held 0.2 s (a timer on its event
//     loop, as the busy window test counts it); then a real click on a button of the page that
//     opens three addresses: the first is handed on to the stand-in, the other two refused.
//
// Run on an X display of its own (xvfb.sh); a watchdog ends a stuck run with status 3.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cv/json.hpp"
#include "cv/shell/testing.hpp"
#include "longest_wait.hpp"
#include "window_driver.hpp"

#include "x_input.hpp"

namespace {

using namespace window_test;
namespace fs = std::filesystem;

constexpr const char* kRefused =
    "The address was not opened: a page may open an address only right after your click or key press.";

fs::path opened_file() { return fs::path(g_dir) / "opened.txt"; }

// What the stand-in was handed, one address a line.
std::string opened() {
  std::ifstream in(opened_file());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in default application for https addresses, in folders of the test's own.
void stand_in_handler() {
  const fs::path data = fs::path(g_dir) / "xdg-data", config = fs::path(g_dir) / "xdg-config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const fs::path script = fs::path(g_dir) / "stand-in.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << opened_file().string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "cv-test-links.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test links\nNoDisplay=true\nExec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=cv-test-links.desktop\n";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  setenv("XDG_DATA_DIRS", (data.string() + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share")).c_str(), 1);
}

void opens_phase() {
  start_turns();
  Wait wait;
  auto v = measured("200 opens at once with nothing pressed", R"JS(
const b = window.__CV_BRIDGE__;
const all = await Promise.allSettled(Array.from({ length: 200 }, (_, i) =>
  b.invoke("plugin:shell|open", { path: "https://example.org/" + i })));
const reasons = [...new Set(all.filter((r) => r.status === "rejected").map((r) => String(r.reason)))];
return { handed: all.filter((r) => r.status === "fulfilled").length, reasons };)JS",
                    wait);
  const std::string refused = cv::json::quote(kRefused);
  check(v.dump() == R"({"handed":0,"reasons":[)" + refused + "]}",
        "200 opens with nothing pressed are each refused in a sentence: " + v.dump());
  check_wait("the page asks for 200 opens at once", wait);
  sleep_ms(1500);
  check(opened().empty(), "no address reached the default application: " + opened());

  // A button of the page that opens three addresses when it is clicked.
  const auto at = page(R"JS(
const button = document.createElement("button");
button.textContent = "Open three";
button.style.cssText = "position:fixed;left:200px;top:200px;width:160px;height:60px;z-index:99999";
window.__opens = null;
button.addEventListener("click", async () => {
  const b = window.__CV_BRIDGE__;
  const all = await Promise.allSettled(["one", "two", "three"].map((n) =>
    b.invoke("plugin:shell|open", { path: "https://example.org/" + n })));
  window.__opens = all.map((r) => r.status === "fulfilled" ? "opened" : String(r.reason));
});
document.body.append(button);
return centreOf(button);)JS");
  x_click(at);
  v = page(R"JS(return await until(() => window.__opens, "the three opens");)JS");
  check(v.dump() == R"([")" + std::string("opened\",") + refused + "," + refused + "]",
        "a click opens one address, and the others it asks for are refused: " + v.dump());
  for (int i = 0; i < 50 && opened().empty(); i++) sleep_ms(100);
  check(opened() == "https://example.org/one\n", "the clicked address reached the default application: " + opened());
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_args(argc, argv, "cv-links-window opens")) return 2;
  fs::create_directories(g_dir);
  fs::remove(opened_file());
  stand_in_handler();
  static cv::shell::TestHooks hooks;
  run_window_test(g_dir + "/data", 120, hooks, [] {
    if (!open_x_input()) return;
    if (g_phase == "opens") opens_phase();
    else check(false, "unknown phase " + g_phase);
  });
}
