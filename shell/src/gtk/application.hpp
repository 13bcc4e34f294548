#pragma once
// What the parts of the GTK shell share: the application record and the pieces one part hands to
// another (the window puts them together in window.cpp). Private to shell/src/gtk/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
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

// dialogs.cpp: the dialog service and the page's alert and confirm as native dialogs, and the
// message that refuses a file name that is not UTF-8 (then `done`).
ServiceHandler dialog_service(Application* app);
void refuse_file_name(Application& app, std::function<void()> done);
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* d, gpointer data);

// navigation.cpp: opening links with the default application, and where the view may go (once
// the interface has loaded, nowhere off its document); the top frame's guard (settings and
// script) is in place before the view is made.
ServiceHandler link_service();
void enable_top_frame_guard(WebKitSettings* settings, WebKitUserContentManager* content);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

// printing.cpp: the page's print request.
gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* op, gpointer data);

// drops.cpp: the paths of files dragged onto the web view, told to the page.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p);
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer p);

// close.cpp: the window's one close request.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

}  // namespace detail
}  // namespace cv::shell
