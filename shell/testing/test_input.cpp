// What the window tests drive the window with and read from it: their hooks, installed before
// start-up, keys and pointer input through the toolkit's own event handling, the answers to the
// print dialog, scripts run in the page, the page's address, the window's title, its close
// request and the desktop's clipboard. Only the window tests link this; the program never does.

#include "cv/shell/testing.hpp"

#include <gtk/gtkunixprint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application.hpp"

namespace cv::shell {

namespace {

// The print dialog of this window, once it is on the screen.
GtkWidget* find_print_dialog(Application* app) {
  // The list of toplevels is a new list freed below with g_list_free; the windows in it are not
  // referenced by it and stay owned by the toolkit.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    // A window counts only if it is a Unix print dialog, is visible and is transient for this
    // window. A dialog of another window, or one not yet shown, is passed over, and the loop stops
    // at the first match.
    if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(w->data)) == GTK_WINDOW(app->window))
      found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Reports the print dialog and answers it as a person would: a path chooses the file printer with
// that PDF file and presses Print; none cancels.
void answer_print_dialog(Application* app) {
  struct Watch {
    Application* app;
    int tries = 0;
  };
  // The watch polls every 100 ms for up to 100 tries, about ten seconds. If no dialog appears in
  // that time, it ends without calling the hook. It is heap-allocated and deleted on both exits.
  g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* watch = static_cast<Watch*>(p);
        GtkWidget* dialog = find_print_dialog(watch->app);
        if (!dialog) {
          if (++watch->tries < 100) return G_SOURCE_CONTINUE;
          delete watch;
          return G_SOURCE_REMOVE;
        }
        // The app pointer is copied out before the watch is deleted, because watch->app is gone
        // afterwards.
        Application* app = watch->app;
        delete watch;
        DialogSeen seen;
        seen.kind = "print";
        seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
        // The name the window offers a print to a file (the file printer proposes it).
        if (app->print_settings) {
          const char* base = gtk_print_settings_get(app->print_settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME);
          seen.current_name = base ? base : "";
        }
        // The hook may answer later, after this timeout has returned, so the answer lambda
        // captures only the dialog pointer.
        app->hooks.on_dialog(seen, [dialog](DialogAnswer a) {
          // An empty path in the answer is the cancel case.
          if (a.path.empty()) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return;
          }
          const detail::Object<GtkPrintSettings> settings(gtk_print_settings_new());
          gtk_print_settings_set_printer(settings.get(), "Print to File");
          gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
          // g_filename_to_uri fails for a path it cannot convert, such as a relative one. The
          // output URI is then set to an empty string.
          const detail::Text uri(g_filename_to_uri(a.path.c_str(), nullptr, nullptr));
          gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
          // The same file by folder and name, which the file printer takes when it has them.
          const detail::Text folder(g_path_get_dirname(a.path.c_str()));
          const detail::Text file(g_path_get_basename(a.path.c_str()));
          std::string stem = file ? file.get() : "";
          // A trailing ".pdf" is dropped only when something precedes it: "chart.pdf" becomes
          // "chart", while a bare ".pdf" (size 4) is kept as it is.
          if (stem.size() > 4 && stem.ends_with(".pdf")) stem.resize(stem.size() - 4);
          gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.get());
          gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME, stem.c_str());
          gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings.get());
          // The printers are listed asynchronously: press Print once the file printer is selected.
          struct Press {
            GtkWidget* dialog;
            int tries = 0;
          };
          g_timeout_add(
              100,
              [](gpointer q) -> gboolean {
                auto* press = static_cast<Press*>(q);
                GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(press->dialog));
                // Print is pressed once the selected printer is virtual, or after 100 tries
                // regardless. A non-empty path therefore always ends in an OK response within
                // about ten seconds.
                if ((!printer || !gtk_printer_is_virtual(printer)) && ++press->tries < 100) return G_SOURCE_CONTINUE;
                gtk_dialog_response(GTK_DIALOG(press->dialog), GTK_RESPONSE_OK);
                delete press;
                return G_SOURCE_REMOVE;
              },
              new Press{dialog});
        });
        return G_SOURCE_REMOVE;
      },
      new Watch{app});
}

}  // namespace

void install_test_hooks(const TestHooks& hooks) {
  // Kept for the rest of the process: the window built next takes a copy.
  static detail::InstalledHooks installed;
  installed.hooks = hooks;
  installed.answer_print_dialog = &answer_print_dialog;
  detail::g_installed_hooks = &installed;
}

// gtk_main blocks until the loop is quit; the app argument is unused.
void run_until_quit(Application&) { gtk_main(); }

void quit(Application& app) {
  // With a window, quitting goes through destroying it, so the window's destroy handlers run.
  // Without one, the loop is left directly.
  if (app.window) gtk_widget_destroy(app.window);
  else gtk_main_quit();
}

void request_close(Application& app) {
  // gtk_window_close sends the same delete request as the close button, so any handler that asks
  // about unsaved work runs. Nothing happens without a window.
  if (app.window) gtk_window_close(GTK_WINDOW(app.window));
}

bool page_holds_unsaved_work(const Application& app) { return app.unsaved; }
std::string bridge_key(const Application& app) { return app.bridge_key; }
std::uint64_t messages_taken(const Application& app) { return app.messages_taken; }
std::size_t answers_waiting(const Application&) { return detail::answers_waiting(); }
std::size_t pieces_held(const Application&) { return detail::pieces_held(); }
void end_web_process(Application& app) { webkit_web_view_terminate_web_process(app.view); }

void press_control_key(Application& app, char letter) {
  if (!app.window || !gtk_widget_get_window(app.window)) return;
  GdkDisplay* display = gtk_widget_get_display(app.window);
  // The letter is widened through unsigned char so that bytes above 127 do not sign-extend into
  // huge code points.
  guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(letter)));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 keycode = 0;
  guint8 group = 0;
  // The first keymap entry supplies keycode and group. If the keyval has no key on the keymap,
  // both stay 0 and the event carries only the keyval.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  // g_free is called even when the lookup failed, because freeing a null keys pointer is harmless.
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  // A press and then a release are sent, both with Control in the modifier state, as a held Ctrl
  // chord.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event takes its own window reference, because gdk_event_free releases it.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(app.window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = GDK_CONTROL_MASK;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.group = group;
    if (keyboard) gdk_event_set_device(event, keyboard);
    // gtk_main_do_event dispatches synchronously through the toolkit's key handling, so
    // accelerators have run by the time it returns.
    gtk_main_do_event(event);
    gdk_event_free(event);
    if (!app.window) break;  // the key closed the window
  }
}

void evaluate(Application& app, std::string body, std::function<void(bool ok, std::string text)> done) {
  // The callback is moved to the heap because the async call outlives this frame. The completion
  // takes ownership in a unique_ptr and frees it on both paths.
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  // A length of -1 marks the body as zero-terminated; no arguments, world, source URI or
  // cancellable are given.
  webkit_web_view_call_async_javascript_function(
      app.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          // If the call failed without an error object, a fixed message is reported instead.
          std::string m = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*f)(false, m);
          return;
        }
        const detail::Object<JSCValue> value(v);
        // An undefined result, such as from a body with no return, yields "null". Otherwise the
        // value is serialised without indentation, so returning {a:1} gives {"a":1}; a null from
        // serialisation also becomes "null".
        const detail::Text json(jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0));
        std::string text = json ? json.get() : "null";
        (*f)(true, text);
      },
      cb);
}

std::string page_uri(const Application& app) {
  // An empty string is returned when there is no view or the view has no address yet.
  const char* u = app.view ? webkit_web_view_get_uri(app.view) : nullptr;
  return u ? u : "";
}

std::string window_title(const Application& app) {
  const char* t = app.window ? gtk_window_get_title(GTK_WINDOW(app.window)) : nullptr;
  return t ? t : "";
}

namespace {

void send_pointer_event(GdkEvent* ev, GdkWindow* window, GdkDevice* pointer) {
  // Each event holds its own window reference, released along with the event. send_event marks the
  // event as synthetic.
  ev->any.window = GDK_WINDOW(g_object_ref(window));
  ev->any.send_event = TRUE;
  // Both the device and the source device are set to the seat's pointer, so the handlers see one
  // consistent input device.
  gdk_event_set_device(ev, pointer);
  gdk_event_set_source_device(ev, pointer);
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace

void drag(Application& app, const std::vector<std::pair<double, double>>& points) {
  if (!app.view || points.empty()) return;
  GtkWidget* view = GTK_WIDGET(app.view);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return;
  double dx = 0, dy = 0;
  // A widget without its own GdkWindow draws in its parent's window, so its allocation offset is
  // added. For a view at (0,40), page point (10,10) arrives at (10,50).
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    dx = a.x;
    dy = a.y;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  // Timestamps start from the monotonic clock in milliseconds, truncated to 32 bits, and step 16
  // ms per event, so each event is later than the one before.
  guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  auto move = [&](double x, double y, bool held) {
    GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
    ev->motion.x = x + dx;
    ev->motion.y = y + dy;
    ev->motion.time = time += 16;
    // Only moves after the press carry the button-1 mask and read as dragging; the first move is a
    // plain hover.
    if (held) ev->motion.state = GDK_BUTTON1_MASK;
    send_pointer_event(ev, window, pointer);
  };
  auto button = [&](GdkEventType type, double x, double y) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.x = x + dx;
    ev->button.y = y + dy;
    ev->button.button = 1;
    ev->button.time = time += 16;
    // The release carries the button-1 mask because the button is still down as it is released;
    // the press carries none.
    if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
    send_pointer_event(ev, window, pointer);
  };
  // The order is: hover to the first point, press there, move through the remaining points,
  // release at the last. A single point therefore gives hover, press and release at one spot.
  move(points.front().first, points.front().second, false);
  button(GDK_BUTTON_PRESS, points.front().first, points.front().second);
  for (std::size_t i = 1; i < points.size(); ++i) move(points[i].first, points[i].second, true);
  button(GDK_BUTTON_RELEASE, points.back().first, points.back().second);
}

void click(Application& app, double x, double y) { drag(app, {{x, y}}); }

std::string clipboard_text(Application&) {
  // gtk_clipboard_wait_for_text runs a nested main loop until the clipboard owner answers. With no
  // text it returns null, which becomes "".
  const detail::Text text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  return text ? text.get() : "";
}

void set_clipboard_text(Application&, const std::string& text) {
  // The length is passed explicitly, so the copy does not depend on finding the terminating zero.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

}  // namespace cv::shell
