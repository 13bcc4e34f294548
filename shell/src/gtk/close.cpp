// The window's one close request: with unsaved work on the page it asks first. It is taken also
// while a dialog is over the window (the page's, a file or print dialog): that dialog goes, as if
// dismissed, and the close goes on as ever.

#include <memory>

#include "application.hpp"

namespace cv::shell {

namespace detail {

namespace {

constexpr int kCloseCancel = 0;
constexpr int kCloseDiscard = 1;
constexpr int kCloseSave = 2;

// The page is asked to save as its own Save does (its save dialog, its messages): the event
// "cv-save-before-close" on the page's window, whose detail takes the promise of the save's
// outcome. True (written, nothing left unsaved) closes the window; anything else (cancelled,
// failed, a page that does not answer) keeps it.
constexpr const char* kSaveBeforeClose = R"JS(
const asked = new CustomEvent("cv-save-before-close", { detail: { saved: null } });
window.dispatchEvent(asked);
const saved = asked.detail.saved;
return saved !== null && typeof saved === "object" ? (await saved) === true : false;
)JS";

void on_saved_before_close(GObject* view, GAsyncResult* result, gpointer data) {
  auto* app = static_cast<Application*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool saved = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (saved && app->window && app->view == WEBKIT_WEB_VIEW(view)) gtk_widget_destroy(app->window);
}

void on_close_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* app = static_cast<Application*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  app->close_question = nullptr;
  if (response == kCloseDiscard) {
    if (app->window) gtk_widget_destroy(app->window);
    return;
  }
  repaint(GTK_WIDGET(app->view));
  if (response == kCloseSave)
    webkit_web_view_call_async_javascript_function(app->view, kSaveBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_saved_before_close, app);
}

}  // namespace

// The one close request of the window: its close button, Ctrl+W and Ctrl+Q all come here. With
// unsaved work the window asks in a dialog of its own (the page is not asked: it may hang); the
// answer closes it, keeps it, or has the page save first. Answers TRUE when the window stays for now.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (!app->unsaved) return FALSE;
  if (app->close_question) {
    gtk_window_present(GTK_WINDOW(app->close_question));
    return TRUE;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(app->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "Close without saving?");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "The open project has changes that have not been saved. Closing the window discards them.");
  gtk_window_set_title(GTK_WINDOW(dialog), app->context.config.identity.product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", kCloseCancel);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Close _Without Saving", kCloseDiscard);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Save", kCloseSave);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCloseCancel);
  app->close_question = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_close_answer), app);
  gtk_widget_show(dialog);
  if (app->hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = "close";
    seen.title = app->context.config.identity.product_name;
    seen.message = "Close without saving?";
    seen.buttons = {"Cancel", "Close Without Saving", "Save"};
    app->hooks.on_dialog(seen, [app, dialog](DialogAnswer a) {
      struct Press {
        Application* app;
        GtkWidget* dialog;
        gint response;
      };
      // Answered from the event loop, as a person would.
      g_idle_add(
          [](gpointer p) -> gboolean {
            std::unique_ptr<Press> press(static_cast<Press*>(p));
            if (press->app->close_question == press->dialog)
              gtk_dialog_response(GTK_DIALOG(press->dialog), press->response);
            return G_SOURCE_REMOVE;
          },
          new Press{app, dialog, a.button == kCloseDiscard || a.button == kCloseSave ? a.button : kCloseCancel});
    });
  }
  return TRUE;
}

namespace {

// The dialog that holds the window's input while it is up (none: nothing does).
GtkWidget* holding_dialog(const Application* app) {
  GtkWidget* grab = gtk_grab_get_current();
  if (grab == nullptr || app->window == nullptr || gtk_widget_get_toplevel(grab) == app->window) return nullptr;
  return grab;
}

// Whether a key press is the close shortcut (Ctrl+W, Ctrl+Q) pressed in a dialog over the window.
bool close_key_in_dialog(const Application* app, const GdkEventKey& key) {
  if ((key.state & GDK_CONTROL_MASK) == 0) return false;
  const guint k = gdk_keyval_to_lower(key.keyval);
  if (k != GDK_KEY_w && k != GDK_KEY_q) return false;
  gpointer owner = nullptr;
  if (key.window) gdk_window_get_user_data(key.window, &owner);
  return owner != nullptr && GTK_IS_WIDGET(owner) &&
         gtk_widget_get_toplevel(GTK_WIDGET(owner)) == gtk_widget_get_toplevel(holding_dialog(app));
}

// The close request made once the dialogs have gone (a print dialog runs a loop of its own, which
// ends only after its answer): as the toolkit makes it, the window's delete event, then the window
// goes unless the handler keeps it.
struct CloseAfterDialogs {
  Application* app;
  int tries = 0;
};
constexpr int kCloseRetryMs = 20;
constexpr int kCloseTries = 100;  // then the close goes on whatever is still up

gboolean close_after_dialogs(gpointer data) {
  auto* c = static_cast<CloseAfterDialogs*>(data);
  Application* app = c->app;
  if (app->window == nullptr) {
    delete c;
    return G_SOURCE_REMOVE;
  }
  if (holding_dialog(app) != nullptr && ++c->tries < kCloseTries) {
    dismiss_dialogs(*app);
    return G_SOURCE_CONTINUE;
  }
  delete c;
  if (!on_delete(app->window, nullptr, app) && app->window) gtk_widget_destroy(app->window);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The window's close request (its close button, the window manager's Alt+F4) or the close
// shortcut in a dialog, while a dialog holds the window, which the toolkit would drop: the dialogs
// go and the close goes on. The page shows no more dialogs after it until it loads anew.
bool take_close_through_dialog(Application* app, GdkEvent* event) {
  GdkWindow* own = app->window ? gtk_widget_get_window(app->window) : nullptr;
  GtkWidget* dialog = holding_dialog(app);
  const bool close_request = event->type == GDK_DELETE && own != nullptr && event->any.window == own;
  if (dialog == nullptr || !(close_request || (event->type == GDK_KEY_PRESS && close_key_in_dialog(app, event->key))))
    return false;
  if (dialog == app->close_question) {
    gtk_window_present(GTK_WINDOW(dialog));
    return true;
  }
  app->page_dialogs.silenced = true;
  dismiss_dialogs(*app);
  g_timeout_add(kCloseRetryMs, close_after_dialogs, new CloseAfterDialogs{app});
  return true;
}

}  // namespace detail
}  // namespace cv::shell
