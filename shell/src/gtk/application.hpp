#pragma once
// What the parts of the GTK shell share: the application record and the pieces one part hands to
// another (the window puts them together in window.cpp). Private to shell/src/gtk/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/shell/bridge.hpp"
#include "cv/shell/hooks.hpp"
#include "cv/shell/shell.hpp"
#include "owned.hpp"

namespace cv::shell {

struct Application {
  config::AppContext context;
  Builder builder;
  Bridge bridge;
  TestHooks hooks;                                          // none in the program
  void (*answer_print_dialog)(Application* app) = nullptr;  // with the hooks: answers the print dialog
  bool has_dialog = false;
  bool has_shell = false;
  std::string window_label;
  std::string bridge_key;
  // The longest message the page may send, in pieces: longer than any of the program's own
  // commands can use (0: no bound).
  std::size_t longest_message = 0;
  std::uint64_t messages_taken = 0;  // the page's messages taken off the call channel, so far
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  detail::Object<GtkPrintSettings> print_settings;  // the last print's, offered again by the next
  // What the page last said about unsaved work (nothing from a page that never said): closing
  // the window asks first while it holds. The shell keeps it itself, so that a page that hangs
  // or has gone never holds up the window's closing.
  bool unsaved = false;
  // The entry page has committed: from then on the top frame stays on its document
  // (navigation.cpp).
  bool interface_loaded = false;
  GtkWidget* close_question = nullptr;  // the question on the screen, while it is
  // The page's tooltips held back from a dialog over the window until the pointer moves on the
  // page after it, from where it was when the dialog came (tooltips.cpp).
  struct Tooltips {
    bool held = false;
    bool placed = false;  // where the pointer was is known
    double x = 0, y = 0;
  } tooltips;
  // The person's last key or button press on the page (g_get_monotonic_time), and the press that
  // last let the page open an address (each press lets it open one).
  gint64 page_input_at_us = 0;
  gint64 link_press_used_us = 0;
  // The page's own dialogs (alert, confirm, prompt and print requests): a page that shows one
  // right after another, with nothing done on the page between, is shown only a few in a row
  // (dialogs.cpp). All from the window's thread.
  struct PageDialogs {
    gint64 closed_at_us = 0;  // when the last one closed or was answered at once (0: none yet)
    int in_a_row = 0;         // shown one right after another, with nothing done on the page between
    bool silenced = false;    // no more from this page until it loads anew (the person's choice, or closing)
  } page_dialogs;
  // The keys handed to the web view and those the page told it took, and the input held behind a
  // click until the keys before it have reached the page (input_order.cpp).
  struct Input {
    std::uint64_t keys_handed = 0;
    std::uint64_t keys_taken = 0;
    std::uint64_t wait_for = 0;  // the keys handed before the held click
    std::deque<GdkEvent*> held;
    guint timer = 0;
    const GdkEvent* from_window = nullptr;  // the event the window is handing on now
  } input;
  // The files the user chose in this run (dialog answers, dropped files) and what each may be
  // used for: the only paths the program's own commands are handed (bridge.chosen points here).
  ChosenPaths chosen;
  // The drag over the web view, while there is one: the files it carries (those with a name
  // that is not UTF-8 counted apart), told to the page as they come, chosen to be read when they
  // are dropped.
  struct Drag {
    detail::Object<GdkDragContext> context;
    std::vector<std::string> paths;
    int unreadable = 0;
    bool have_data = false;
    bool dropped = false;
  } drag;
};

namespace detail {

// What the window tests' library installs before start-up (cv/shell/testing.hpp): the hooks the
// next window takes, and what answers the print dialog in the user's place. The program installs
// nothing: it holds no code that drives its own window.
struct InstalledHooks {
  TestHooks hooks;
  void (*answer_print_dialog)(Application* app) = nullptr;
};
extern const InstalledHooks* g_installed_hooks;

// Repaints the web view after a dialog over it has gone.
inline void repaint(GtkWidget* view) {
  if (view != nullptr) gtk_widget_queue_draw(view);
}

// scheme.cpp: the program's own pages and the scheme that serves the embedded files.
bool own_address(std::string_view uri);
void register_scheme(Application* app);

// bridge_glue.cpp: the bridge object's script and its two message channels on a new user
// content manager (app->content), and the bridge's routing table from the registered services.
void create_content_manager(Application* app);
void install_services(Application* app);
// The page going: a new document committed in the top frame, or its web process ended. Then the
// answers that waited for their pieces (answers_waiting counts them) are let go.
void on_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
std::size_t answers_waiting();
// The room the unfinished call in pieces holds, in bytes (0 when none is).
std::size_t pieces_held();

// dialogs.cpp: the dialog service and the page's alert and confirm as native dialogs, and the
// message that refuses a file name that is not UTF-8 (then `done`).
ServiceHandler dialog_service(Application* app);
void refuse_file_name(Application& app, std::function<void()> done);
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* d, gpointer data);
// Whether the page may show a dialog of its own now (else it is answered at once, as dismissed),
// and whether the dialog offers the choice of no more from this page; then, once it has closed,
// page_dialog_closed (with that choice).
struct PageDialogTurn {
  bool shown = false;
  bool offer_no_more = false;
};
PageDialogTurn page_dialog_turn(Application& app);
void page_dialog_closed(Application& app, bool no_more);
// The person's key or button press on the page; a new page (the dialogs' counts start again).
void note_page_input(Application& app);
void reset_page_dialogs(Application& app);
// Closes every dialog the window shows over itself other than its own close question, each as
// if dismissed; answers whether there was one.
bool dismiss_dialogs(Application& app);

// navigation.cpp: opening links with the default application (only right after a press of the
// person's on the page, off the window's thread), and where the view may go (once
// the interface has loaded, nowhere off its document); the top frame's guard (settings and
// script) is in place before the view is made.
ServiceHandler link_service(Application* app);
void enable_top_frame_guard(WebKitSettings* settings, WebKitUserContentManager* content);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

// printing.cpp: the page's print request.
gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* op, gpointer data);

// drops.cpp: the paths of files dragged onto the web view, told to the page.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p);
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer p);

// close.cpp: the window's one close request, and the window's close request made while a
// dialog holds the window (which the toolkit would drop) taken as the same request (true: the
// event was that request, and is taken).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
bool take_close_through_dialog(Application* app, GdkEvent* event);

// The page's tooltips hidden while a dialog holds the window, and after it until the pointer moves.
void hold_tooltips_over_dialogs(Application* app);

// input_order.cpp: keys before a click reach the page before it: the page's word of each key it
// takes, and a click on the web view (with the input after it) held while keys are on their way
// (true: the event is held, to be handed on later).
void keep_keys_before_clicks(Application* app);
bool hold_for_keys(Application* app, GdkEvent* event);
void hand_on(Application* app, GdkEvent* event);  // to the toolkit, as the window hands on its events

}  // namespace detail
}  // namespace cv::shell
