// Keys before a click reach the page before the click. The web view hands the page its keys one at
// a time, each once the page has taken the one before, and a pointer button at once: while the
// page is busy (a key's chart being drawn) a click made after the last keys would reach it before
// them, move the focus, and those keys would land wherever the click put it, or in a field that is
// gone. So the window counts the keys it hands the web view, the page tells it each key it takes
// (a script of the window's own, first to see every key, in every frame), and a button press on
// the web view while keys are still on their way is held, with all input after it, until the page
// has taken them; then it is handed on as it came, with its own time. A page that takes its keys
// slowly holds a click at most kMostHeldMs.

#include <deque>

#include "application.hpp"

namespace cv::shell::detail {

// Runs first of every script in each frame (web/src/window/keysTaken.js, embedded at build time).
extern const char kKeysTakenScript[];

namespace {

constexpr guint kMostHeldMs = 1000;

bool input_event(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: return true;
    default: return false;
  }
}

// Whether the event is for the window (its own or a window inside it), and for the web view.
bool for_window(const Application* app, const GdkEvent* event) {
  GdkWindow* own = app->window ? gtk_widget_get_window(app->window) : nullptr;
  return own != nullptr && event->any.window != nullptr && gdk_window_get_toplevel(event->any.window) == own;
}

bool for_view(const Application* app, const GdkEvent* event) {
  gpointer owner = nullptr;
  if (event->any.window) gdk_window_get_user_data(event->any.window, &owner);
  if (owner == nullptr || !GTK_IS_WIDGET(owner) || app->view == nullptr) return false;
  GtkWidget* view = GTK_WIDGET(app->view);
  return GTK_WIDGET(owner) == view || gtk_widget_is_ancestor(GTK_WIDGET(owner), view);
}

bool keys_on_their_way(const Application* app) { return app->input.keys_taken < app->input.keys_handed; }

gboolean on_held_too_long(gpointer data);

// Waits for the keys handed so far before the held events go on.
void wait_for_keys(Application* app) {
  auto& in = app->input;
  in.wait_for = in.keys_handed;
  if (in.timer == 0) in.timer = g_timeout_add(kMostHeldMs, on_held_too_long, app);
}

// Hands the held events on in order, up to a button press made while keys are on their way again
// (keys typed after the first click, handed on just now).
void hand_on_held(Application* app) {
  auto& in = app->input;
  if (in.timer != 0) {
    g_source_remove(in.timer);
    in.timer = 0;
  }
  bool first = true;
  while (!in.held.empty()) {
    GdkEvent* e = in.held.front();
    if (!first && e->type == GDK_BUTTON_PRESS && for_view(app, e) && keys_on_their_way(app)) {
      wait_for_keys(app);
      return;
    }
    first = false;
    in.held.pop_front();
    hand_on(app, e);
    gdk_event_free(e);
    if (app->window == nullptr) break;
  }
  for (GdkEvent* e : in.held) gdk_event_free(e);
  in.held.clear();
}

gboolean on_held_too_long(gpointer data) {
  auto* app = static_cast<Application*>(data);
  app->input.timer = 0;
  // Keys the page never told of (a page that swallowed them, or went) count as taken from now.
  app->input.keys_taken = app->input.keys_handed;
  hand_on_held(app);
  return G_SOURCE_REMOVE;
}

void on_key_taken(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* app = static_cast<Application*>(data);
  auto& in = app->input;
  if (in.keys_taken < in.keys_handed) ++in.keys_taken;
  if (!in.held.empty() && in.keys_taken >= in.wait_for) hand_on_held(app);
}

// A key the window hands the web view. The web view hands a key the page did not take back to the
// toolkit, which brings it here again: that one is not counted.
gboolean on_key_handed(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (event == app->input.from_window) ++app->input.keys_handed;
  return FALSE;
}

}  // namespace

void hand_on(Application* app, GdkEvent* event) {
  const GdkEvent* outer = app->input.from_window;
  app->input.from_window = event;
  gtk_main_do_event(event);
  app->input.from_window = outer;
}

void keep_keys_before_clicks(Application* app) {
  const UserScript script(webkit_user_script_new(kKeysTakenScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(app->content, script.get());
  g_signal_connect(app->content, "script-message-received::cvkeys", G_CALLBACK(on_key_taken), app);
  webkit_user_content_manager_register_script_message_handler(app->content, "cvkeys");
  g_signal_connect(app->view, "key-press-event", G_CALLBACK(on_key_handed), app);
}

bool hold_for_keys(Application* app, GdkEvent* event) {
  if (app->view == nullptr || !input_event(event->type) || !for_window(app, event)) return false;
  auto& in = app->input;
  if (!in.held.empty()) {
    in.held.push_back(gdk_event_copy(event));
    return true;
  }
  if (event->type != GDK_BUTTON_PRESS || !for_view(app, event) || !keys_on_their_way(app)) return false;
  in.held.push_back(gdk_event_copy(event));
  wait_for_keys(app);
  return true;
}

}  // namespace cv::shell::detail
