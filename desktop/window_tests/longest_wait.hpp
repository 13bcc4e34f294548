#pragma once
// The window's own thread as the window tests measure it: a timer on its event loop every 50 ms,
// and the longest time between two of its turns while a page script runs. A test starts the
// timer once (start_turns) and measures what it runs with `measured`.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cv/json.hpp"
#include "window_driver.hpp"

namespace window_test {

// The window's event loop: the turns of a 50 ms timer, and the longest time between two of them
// since the last reset (touched on the window's thread only). The time is counted twice: as it
// passed, and without the time the thread stood ready while the processors ran other programs (the
// scheduler's count, where the system keeps one): what the window's own work held it, whatever
// else the machine runs at the same time.
inline constexpr guint kTickMs = 50;
inline constexpr double kLongestWaitMs = 200;
struct Turn {
  gint64 at_us = 0;
  gint64 ready_us = 0;  // the thread's time ready to run but not running, so far
};
inline Turn g_last_turn;
inline gint64 g_longest_us = 0, g_longest_held_us = 0;

// This thread's time spent ready to run but waiting for a processor (the second field of the
// scheduler's statistics), 0 where the system keeps none.
inline gint64 time_ready_us() {
  FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (f == nullptr) return 0;
  unsigned long long running = 0, waiting = 0;
  const bool read = std::fscanf(f, "%llu %llu", &running, &waiting) == 2;
  std::fclose(f);
  return read ? static_cast<gint64>(waiting / 1000) : 0;
}

inline Turn turn_now() { return Turn{g_get_monotonic_time(), time_ready_us()}; }

inline gboolean on_tick(gpointer) {
  const Turn now = turn_now();
  const gint64 gap = now.at_us - g_last_turn.at_us;
  g_longest_us = std::max(g_longest_us, gap);
  g_longest_held_us = std::max(g_longest_held_us, gap - (now.ready_us - g_last_turn.ready_us));
  g_last_turn = now;
  return G_SOURCE_CONTINUE;
}

inline void reset_longest_wait() {
  on_main([] {
    g_last_turn = turn_now();
    g_longest_us = g_longest_held_us = 0;
    return 0;
  });
}

// The longest time between two turns of the timer since the reset, in milliseconds (as it passed,
// and as the window's thread was held), after a pause for what the window still does once the
// page has its answers.
struct Wait {
  double passed_ms = 0;
  double held_ms = 0;
};
inline Wait longest_wait() {
  sleep_ms(300);
  return on_main([] { return Wait{g_longest_us / 1000.0, g_longest_held_us / 1000.0}; });
}

// The memory the program holds now and has held at most, in MB.
struct Memory {
  double now_mb = 0;
  double peak_mb = 0;
};
inline Memory memory() {
  Memory m;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return m;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) m.now_mb = kb / 1024.0;
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) m.peak_mb = kb / 1024.0;
  }
  std::fclose(f);
  return m;
}

// Runs the page script with the window's longest wait measured over it; prints both, and the
// program's memory after it.
inline cv::json::Value measured(const std::string& what, const std::string& body, Wait& wait) {
  reset_longest_wait();
  auto v = eval(body);
  wait = longest_wait();
  const Memory m = memory();
  std::printf(
      "%s: the window's longest wait %.0f ms, of which held %.0f ms; the program holds %.0f MB (at most %.0f MB)\n",
      what.c_str(), wait.passed_ms, wait.held_ms, m.now_mb, m.peak_mb);
  std::fflush(stdout);
  return v;
}

inline void check_wait(const std::string& what, const Wait& wait, double bound_ms = kLongestWaitMs) {
  char text[128];
  std::snprintf(text, sizeof text, " within %.1f s (longest wait %.0f ms, held %.0f ms)", bound_ms / 1000,
                wait.passed_ms, wait.held_ms);
  check(wait.held_ms < bound_ms, "the window answers" + std::string(text) + " while " + what);
}

// Starts the timer on the window's event loop.
inline void start_turns() {
  on_main([] {
    g_timeout_add(kTickMs, on_tick, nullptr);
    return 0;
  });
}

}  // namespace window_test
