#pragma once
// Real input for the window tests: keys and clicks through the X test extension, which the window
// takes as it takes a person's. Include last: Xlib's macros (Status, None, ...) clash with other
// names.

#include <string>
#include <utility>

#include "cv/json.hpp"
#include "window_driver.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace window_test {

inline Display* g_x = nullptr;

// Opens the test's own connection to the X display; false (after a failed check) without the X
// test extension.
inline bool open_x_input() {
  g_x = XOpenDisplay(nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  const bool ok = g_x != nullptr && XTestQueryExtension(g_x, &ev, &err, &major, &minor);
  if (!ok) check(false, "the X test extension");
  return ok;
}

// The page's point [x, y] on the X screen (the page fills the window below its menu bar).
inline std::pair<int, int> on_screen(const cv::json::Value& at) {
  int wx = 0, wy = 0, ww = 0, wh = 0;
  static bool found = false;
  if (!window_geometry(wx, wy, ww, wh) && !found) check(false, "the window's place on the screen");
  found = true;
  const auto inner = page("return innerHeight;").get<int>();
  return {wx + static_cast<int>(at.at(0).get<double>()), wy + (wh - inner) + static_cast<int>(at.at(1).get<double>())};
}

// A left click at the point of the screen.
inline void x_click_at(std::pair<int, int> at) {
  XTestFakeMotionEvent(g_x, -1, at.first, at.second, CurrentTime);
  XTestFakeButtonEvent(g_x, 1, True, CurrentTime);
  XTestFakeButtonEvent(g_x, 1, False, CurrentTime);
  XFlush(g_x);
}

// A left click at the page's point [x, y].
inline void x_click(const cv::json::Value& at) { x_click_at(on_screen(at)); }

inline void x_key(KeySym sym, bool shift = false, bool control = false) {
  const KeyCode code = XKeysymToKeycode(g_x, sym);
  const KeyCode shift_code = XKeysymToKeycode(g_x, XK_Shift_L), control_code = XKeysymToKeycode(g_x, XK_Control_L);
  if (control) XTestFakeKeyEvent(g_x, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(g_x, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(g_x, code, True, CurrentTime);
  XTestFakeKeyEvent(g_x, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(g_x, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(g_x, control_code, False, CurrentTime);
  XFlush(g_x);
}

// The key that types the character (a letter, a digit or a space), and whether Shift is held.
inline std::pair<KeySym, bool> key_of(char c) {
  const bool upper = c >= 'A' && c <= 'Z';
  if (c == ' ') return {XK_space, false};
  return {XStringToKeysym(std::string(1, upper ? static_cast<char>(c - 'A' + 'a') : c).c_str()), upper};
}

}  // namespace window_test
