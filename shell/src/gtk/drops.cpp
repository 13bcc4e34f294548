// The paths of files dragged onto the web view, told to the page, and chosen to be read when they
// are dropped.

#include <string>

#include "application.hpp"

namespace cv::shell::detail {

namespace {

// Starts following another drag (or none).
void follow(Application& app, GdkDragContext* context) {
  if (app.drag.context.get() == context) return;
  app.drag = {};
  app.drag.context = add_ref(context);
}

// Once the drag's files are known and it has been dropped: the files are the user's choice to
// read (the page imports the first of them; none of them is written); a name that is not UTF-8,
// which the page was never told, is refused with the shell's message.
void conclude(Application& app) {
  if (!app.drag.have_data || !app.drag.dropped) return;
  for (const auto& path : app.drag.paths) choose_path(app.chosen, path, Access::Read);
  const bool refuse = app.drag.unreadable > 0;
  follow(app, nullptr);
  if (refuse) {
    // After the drop has been handled: the message is modal, and the drag must end first.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* a = static_cast<Application*>(p);
          if (a->window) refuse_file_name(*a, [] {});
          return G_SOURCE_REMOVE;
        },
        &app);
  }
}

}  // namespace

// WebKit gives a page the types of a file dropped on it but not the file itself (its
// dataTransfer.files stays empty). The window reads the URI list of every drag that enters the
// web view and tells the page the local paths it names, as the event "cv-dropped-files" on the
// page's window with the list of paths as its detail (empty for a drag of anything else); the
// page's drop area imports the first of them when the drop comes. Files whose name is not UTF-8
// are left out: the page could only name them by another text.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer p) {
  auto* app = static_cast<Application*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;  // another type of the same drag
  follow(*app, context);
  app->drag.paths.clear();
  app->drag.unreadable = 0;
  json::Out paths = json::Out::array();
  for (gchar** u = uris; *u; ++u) {
    const Text path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path && g_utf8_validate(path.get(), -1, nullptr)) {
      paths.push_back(std::string(path.get()));
      app->drag.paths.emplace_back(path.get());
    } else if (path) {
      ++app->drag.unreadable;
    }
  }
  g_strfreev(uris);
  app->drag.have_data = true;
  const std::string script =
      "window.dispatchEvent(new CustomEvent(\"cv-dropped-files\", { detail: " + json::dump_compact(paths) + " }));";
  webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  conclude(*app);
}

// The drop itself, seen before the web view hands it to the page (which then asks for the file).
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer p) {
  auto* app = static_cast<Application*>(p);
  follow(*app, context);
  app->drag.dropped = true;
  conclude(*app);
  return FALSE;
}

}  // namespace cv::shell::detail
