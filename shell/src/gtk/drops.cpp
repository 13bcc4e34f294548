// The paths of files dragged onto the web view, told to the page.

#include <string>

#include "application.hpp"

namespace cv::shell::detail {

// WebKit gives a page the types of a file dropped on it but not the file itself (its
// dataTransfer.files stays empty). The window reads the URI list of every drag that enters the
// web view and tells the page the local paths it names, as the event "cv-dropped-files" on the
// page's window with the list of paths as its detail (empty for a drag of anything else); the
// page's drop area imports the first of them when the drop comes.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* app = static_cast<Application*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;  // another type of the same drag
  json::Out paths = json::Out::array();
  for (gchar** u = uris; *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(std::string(path));
    g_free(path);
  }
  g_strfreev(uris);
  const std::string script =
      "window.dispatchEvent(new CustomEvent(\"cv-dropped-files\", { detail: " + json::dump_compact(paths) + " }));";
  webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace cv::shell::detail
