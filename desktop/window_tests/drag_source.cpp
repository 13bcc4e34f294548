// A drag source for the window tests: a small GTK window that offers one file as a URI list and
// drags it, with real pointer events through the X test extension, onto a point of the screen,
// where it drops it. Ends with 0 when the drop was taken, 2 when it was refused, 3 on a timeout.
//
//   cv-drag-source <file> <x> <y>
//
// Run on the same X display as the window under test (for example inside one xvfb.sh run).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSourceX = 1260;
constexpr int kSourceY = 880;
constexpr int kSourceSize = 100;
constexpr int kSteps = 40;  // pointer moves between the source and the target
constexpr int kHover = 15;  // moves on the target before the release
constexpr int kStepMs = 25;

std::string g_uri;
int g_target_x = 0, g_target_y = 0;
int g_status = 3;
int g_step = 0;
Display* g_display = nullptr;

void motion(int x, int y) {
  XTestFakeMotionEvent(g_display, -1, x, y, CurrentTime);
  XFlush(g_display);
}

void button(bool press) {
  XTestFakeButtonEvent(g_display, 1, press ? True : False, CurrentTime);
  XFlush(g_display);
}

// One step of the gesture: press on the source, move to the target in small steps, hover there
// (the target answers each position), release.
gboolean step(gpointer) {
  const int sx = kSourceX + kSourceSize / 2, sy = kSourceY + kSourceSize / 2;
  const int n = g_step++;
  if (n == 0) {
    motion(sx, sy);
  } else if (n == 1) {
    button(true);
  } else if (n < 2 + kSteps) {
    const double f = static_cast<double>(n - 1) / kSteps;
    motion(sx + static_cast<int>((g_target_x - sx) * f), sy + static_cast<int>((g_target_y - sy) * f));
  } else if (n < 2 + kSteps + kHover) {
    motion(g_target_x + (n % 2), g_target_y);
  } else {
    button(false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(g_uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
  std::printf("drag source: gave %s\n", g_uri.c_str());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  std::printf("drag source: the drop was refused (result %d)\n", static_cast<int>(result));
  g_status = 2;
  gtk_main_quit();
  return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (g_status == 3) g_status = 0;
  std::printf("drag source: drag ended\n");
  g_timeout_add(
      200,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  static bool started = false;
  if (!started) {
    started = true;
    g_timeout_add(
        300,
        [](gpointer) -> gboolean {
          g_timeout_add(kStepMs, step, nullptr);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cv-drag-source <file> <x> <y>\n");
    return 64;
  }
  gtk_init(&argc, &argv);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (!uri) {
    std::fprintf(stderr, "drag source: %s\n", error->message);
    return 64;
  }
  g_uri = uri;
  g_free(uri);
  g_target_x = std::atoi(argv[2]);
  g_target_y = std::atoi(argv[3]);

  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) {
    std::fprintf(stderr, "drag source: needs an X display\n");
    return 64;
  }
  g_display = GDK_DISPLAY_XDISPLAY(display);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(g_display, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "drag source: the X server has no test extension\n");
    return 64;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), kSourceSize, kSourceSize);
  gtk_window_move(GTK_WINDOW(window), kSourceX, kSourceY);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("photo"));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
  g_timeout_add_seconds(
      20,
      [](gpointer) -> gboolean {
        std::printf("drag source: timed out\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  std::fflush(stdout);
  return g_status;
}
