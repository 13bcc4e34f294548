// Printing: the page's print request (window.print) opens GTK's print dialog over the window,
// which prints to a printer or to a PDF or PostScript file; the settings chosen are offered again
// the next time.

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

}  // namespace

gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* op, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // A print request is one of the page's dialogs: one of a run too long is not shown.
  if (!page_dialog_turn(*app).shown) {
    if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, "not shown"});
    return TRUE;
  }
  if (app->print_settings) webkit_print_operation_set_print_settings(op, app->print_settings.get());
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), app);
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), app);
  // With a window test's hooks, the test's library answers the dialog in the user's place.
  if (app->hooks.on_dialog && app->answer_print_dialog) app->answer_print_dialog(app);
  // Runs the dialog until it closes; the printing itself goes on afterwards.
  WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, GTK_WINDOW(app->window));
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    GtkPrintSettings* used = webkit_print_operation_get_print_settings(op);
    if (used) app->print_settings.reset(gtk_print_settings_copy(used));
  } else {
    g_signal_handlers_disconnect_by_data(op, app);
    if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, "cancelled"});
  }
  page_dialog_closed(*app, false);
  repaint(GTK_WIDGET(app->view));
  return TRUE;
}

}  // namespace cv::shell::detail
