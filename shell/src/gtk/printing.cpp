// Printing: the page's print request (window.print) opens GTK's print dialog over the window,
// which prints to a printer or to a PDF or PostScript file; the settings chosen are offered again
// the next time.

#include <gtk/gtkunixprint.h>

#include <cstdio>
#include <string>

#include "application.hpp"

namespace cv::shell::detail {

namespace {

void on_print_finished(WebKitPrintOperation* op, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{true, ""});
  g_signal_handlers_disconnect_by_data(op, data);
}

void on_print_failed(WebKitPrintOperation* op, GError* error, gpointer data) {
  auto* app = static_cast<Application*>(data);
  std::string message = error && error->message ? error->message : "printing failed";
  std::fprintf(stderr, "printing failed: %s\n", message.c_str());
  if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, message});
  g_signal_handlers_disconnect_by_data(op, data);
}

// The print dialog of this window, once it is on the screen.
GtkWidget* find_print_dialog(Application* app) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(w->data)) == GTK_WINDOW(app->window))
      found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// For the shell's test programs: reports the dialog and answers it as a person would: a path
// chooses the file printer with that PDF file and presses Print; none cancels.
void answer_print_dialog_for_test(Application* app) {
  struct Watch {
    Application* app;
    int tries = 0;
  };
  g_timeout_add(100, [](gpointer p) -> gboolean {
    auto* watch = static_cast<Watch*>(p);
    GtkWidget* dialog = find_print_dialog(watch->app);
    if (!dialog) {
      if (++watch->tries < 100) return G_SOURCE_CONTINUE;
      delete watch;
      return G_SOURCE_REMOVE;
    }
    Application* app = watch->app;
    delete watch;
    DialogSeen seen;
    seen.kind = "print";
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    app->hooks.on_dialog(seen, [dialog](DialogAnswer a) {
      if (a.path.empty()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
      }
      GtkPrintSettings* settings = gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, "Print to File");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gchar* uri = g_filename_to_uri(a.path.c_str(), nullptr, nullptr);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
      g_free(uri);
      gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
      g_object_unref(settings);
      // The printers are listed asynchronously: press Print once the file printer is selected.
      struct Press {
        GtkWidget* dialog;
        int tries = 0;
      };
      g_timeout_add(100, [](gpointer q) -> gboolean {
        auto* press = static_cast<Press*>(q);
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(press->dialog));
        if ((!printer || !gtk_printer_is_virtual(printer)) && ++press->tries < 100) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(press->dialog), GTK_RESPONSE_OK);
        delete press;
        return G_SOURCE_REMOVE;
      }, new Press{dialog});
    });
    return G_SOURCE_REMOVE;
  }, new Watch{app});
}

}  // namespace

gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* op, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->print_settings) webkit_print_operation_set_print_settings(op, app->print_settings);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), app);
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), app);
  if (app->hooks.on_dialog) answer_print_dialog_for_test(app);
  // Runs the dialog until it closes; the printing itself goes on afterwards.
  WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, GTK_WINDOW(app->window));
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    GtkPrintSettings* used = webkit_print_operation_get_print_settings(op);
    if (used) {
      if (app->print_settings) g_object_unref(app->print_settings);
      app->print_settings = gtk_print_settings_copy(used);
    }
  } else {
    g_signal_handlers_disconnect_by_data(op, app);
    if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, "cancelled"});
  }
  repaint(GTK_WIDGET(app->view));
  return TRUE;
}

}  // namespace cv::shell::detail
