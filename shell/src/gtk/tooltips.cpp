// The page's tooltips (its elements' titles, shown by the toolkit over the web view) while a
// dialog holds the window and after it: the tooltip of the button that opened the dialog would
// show over the window all the while the dialog is up, and again once it goes with the pointer
// where it was, as if the button were still being pointed at. A dialog over the window hides the
// page's tooltip, and none is shown until the pointer moves on the page after the dialog.

#include <cmath>

#include "application.hpp"

namespace cv::shell::detail {

namespace {

// How far the pointer moves on the page, in pixels, before the page's tooltips show again.
constexpr double kMovedPx = 2.0;

// Where the pointer is over the view (false: not known).
bool pointer_in(GtkWidget* view, double& x, double& y) {
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = window ? gdk_display_get_default_seat(gdk_window_get_display(window)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_window_get_device_position_double(window, pointer, &x, &y, nullptr);
  return true;
}

// A grab of another widget (a dialog, a menu) now shadows the view (was_grabbed false).
void on_grab_notify(GtkWidget* view, gboolean was_grabbed, gpointer data) {
  auto& t = static_cast<Application*>(data)->tooltips;
  if (was_grabbed) return;
  t.held = true;
  t.placed = pointer_in(view, t.x, t.y);
  gtk_widget_trigger_tooltip_query(view);  // the one on the screen goes
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto& t = static_cast<Application*>(data)->tooltips;
  if (t.held && gtk_grab_get_current() == nullptr &&
      (!t.placed || std::hypot(event->x - t.x, event->y - t.y) > kMovedPx))
    t.held = false;
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (!static_cast<Application*>(data)->tooltips.held) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void hold_tooltips_over_dialogs(Application* app) {
  GtkWidget* view = GTK_WIDGET(app->view);
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "grab-notify", G_CALLBACK(on_grab_notify), app);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), app);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), app);
}

}  // namespace cv::shell::detail
