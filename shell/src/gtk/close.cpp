// The window's one close request: with unsaved work on the page it asks first.

#include <memory>

#include "application.hpp"

namespace cv::shell {

namespace detail {

namespace {

constexpr int kCloseCancel = 0;
constexpr int kCloseDiscard = 1;

void on_close_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* app = static_cast<Application*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  app->close_question = nullptr;
  if (response == kCloseDiscard) {
    if (app->window) gtk_widget_destroy(app->window);
  } else {
    repaint(GTK_WIDGET(app->view));
  }
}

}  // namespace

// The one close request of the window: its close button, Ctrl+W and Ctrl+Q all come here. With
// unsaved work the window asks in a dialog of its own (the page is not asked: it may hang); the
// answer closes it or keeps it. Answers TRUE when the window stays for now.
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
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCloseCancel);
  app->close_question = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_close_answer), app);
  gtk_widget_show(dialog);
  if (app->hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = "close";
    seen.title = app->context.config.identity.product_name;
    seen.message = "Close without saving?";
    seen.buttons = {"Cancel", "Close Without Saving"};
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
          new Press{app, dialog, a.button == kCloseDiscard ? kCloseDiscard : kCloseCancel});
    });
  }
  return TRUE;
}

}  // namespace detail
}  // namespace cv::shell
