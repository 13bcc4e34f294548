// The window shell on GTK 3 and WebKitGTK 4.1: the builder, the window "main" with its menu and
// its web view, start-up and the event loop. The window's other concerns live beside this file:
// scheme.cpp (the embedded files), bridge_glue.cpp (the bridge), dialogs.cpp, navigation.cpp
// (links), printing.cpp, drops.cpp and close.cpp (the close request). What the window tests
// drive it with is in shell/testing/, a library the program does not link.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "application.hpp"
#include "cv/shell/dialog_names.hpp"

namespace cv::shell {

using namespace detail;

Builder builder_default() { return Builder{}; }
void add_service(Builder& b, std::string name) { b.services.push_back(std::move(name)); }
void set_invoke_handler(Builder& b, OwnCommands commands) {
  b.commands = std::move(commands.handler);
  b.path_rules = std::move(commands.path_rules);
  b.longest_message = commands.longest_message;
}

const detail::InstalledHooks* detail::g_installed_hooks = nullptr;

namespace {

// Every event of the toolkit passes here first: the close request while a dialog holds the
// window, and input held behind a click until the keys before it have reached the page.
void on_event(GdkEvent* event, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (take_close_through_dialog(app, event) || hold_for_keys(app, event)) return;
  hand_on(app, event);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  app->window = nullptr;
  app->view = nullptr;
  gtk_main_quit();
}

GtkWidget* standard_menu(Application* app, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto item = [&](GtkWidget* menu, const char* label, guint key, GCallback cb) {
    GtkWidget* mi = gtk_menu_item_new_with_mnemonic(label);
    if (key) gtk_widget_add_accelerator(mi, "activate", accel, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    g_signal_connect(mi, "activate", cb, app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  };
  auto top = [&](const char* label) {
    GtkWidget* mi = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), mi);
    return menu;
  };
  GtkWidget* file = top("_File");
  item(file, "_Close Window", GDK_KEY_w, G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
         auto* a = static_cast<Application*>(d);
         if (a->window) gtk_window_close(GTK_WINDOW(a->window));
       }));
  // Quitting is closing the one window: the same close request as its close button.
  item(file, "_Quit", GDK_KEY_q, G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
         auto* a = static_cast<Application*>(d);
         if (a->window) gtk_window_close(GTK_WINDOW(a->window));
       }));
  GtkWidget* window = top("_Window");
  item(window, "_Minimize", 0, G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
         auto* a = static_cast<Application*>(d);
         if (a->window) gtk_window_iconify(GTK_WINDOW(a->window));
       }));
  item(window, "_Zoom", 0, G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
         auto* a = static_cast<Application*>(d);
         if (!a->window) return;
         if (gtk_window_is_maximized(GTK_WINDOW(a->window))) gtk_window_unmaximize(GTK_WINDOW(a->window));
         else gtk_window_maximize(GTK_WINDOW(a->window));
       }));
  return bar;
}

bool make_dir(const std::string& dir) { return g_mkdir_with_parents(dir.c_str(), 0700) == 0; }

// The program's names and the default icon of every window without one of its own.
void set_identity(const Application* app) {
  const auto& identity = app->context.config.identity;
  g_set_prgname(app->context.package_info.package_name.c_str());
  g_set_application_name(identity.product_name.c_str());

  const auto& icon = app->context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    const Bytes px(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    const Object<GdkPixbuf> pb(gdk_pixbuf_new_from_bytes(px.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                         static_cast<int>(icon.width * 4)));
    gtk_window_set_default_icon(pb.get());
  }
}

// The web view with its persistent data store, the scheme that serves the embedded files, the
// bridge script and its message handler, and its settings.
void create_web_view(Application* app, const config::WindowConfig& win) {
  const auto& identity = app->context.config.identity;

  // A persistent data store, so that the page's local storage survives restarts.
  std::string data_dir =
      app->hooks.data_directory.empty() ? config::data_directory(identity) : app->hooks.data_directory;
  std::string cache_dir =
      app->hooks.cache_directory.empty()
          ? (app->hooks.data_directory.empty() ? config::cache_directory(identity) : data_dir + "/cache")
          : app->hooks.cache_directory;
  Object<WebKitWebsiteDataManager> manager;
  if (!win.incognito && !data_dir.empty() && make_dir(data_dir) && !cache_dir.empty() && make_dir(cache_dir)) {
    manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                           data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
                                                           nullptr)));
  } else {
    manager.reset(webkit_website_data_manager_new_ephemeral());
  }
  app->web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  manager.reset();

  register_scheme(app);
  create_content_manager(app);

  const Object<WebKitSettings> owned_settings(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
  webkit_settings_set_enable_javascript(settings, !win.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is painted without GPU compositing: setting that up took seconds before the first
  // paint on machines without a GPU (a software GL), and the pages need none of it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (app->hooks.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  enable_top_frame_guard(settings, app->content);

  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                           "user-content-manager", app->content, "settings", settings, nullptr));
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_page_load_changed), app);
  g_signal_connect(app->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), app);
  g_signal_connect(app->view, "drag-data-received", G_CALLBACK(on_drag_data_received), app);
  g_signal_connect(app->view, "drag-drop", G_CALLBACK(on_drag_drop), app);
  if (app->has_dialog) g_signal_connect(app->view, "script-dialog", G_CALLBACK(on_script_dialog), app);
  g_signal_connect(app->view, "print", G_CALLBACK(on_print_request), app);
  // The person's keys and buttons on the page: a dialog of the page after them was asked for.
  auto noted = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    note_page_input(*static_cast<Application*>(data));
    return FALSE;
  };
  g_signal_connect(app->view, "button-press-event", G_CALLBACK(noted), app);
  g_signal_connect(app->view, "key-press-event", G_CALLBACK(noted), app);
  hold_tooltips_over_dialogs(app);
}

// Starts loading the entry page. The web process that shows it takes longer to start than the
// window takes to map, so the load starts as soon as the view exists, before the window is built.
void load_start_page(Application* app, const config::WindowConfig& win) {
  std::string start = std::string(kOrigin) + "/" + (win.url.starts_with("/") ? win.url.substr(1) : win.url);
  webkit_web_view_load_uri(app->view, start.c_str());
}

// The name of the page's document in the page's title "[*]{name} — {product}" (a "*" marks
// unsaved changes); the whole title when it has no such form.
std::string document_name(std::string title, const std::string& product) {
  const std::string suffix = " — " + product;
  if (title.size() > suffix.size() && title.ends_with(suffix)) title.resize(title.size() - suffix.size());
  if (title.starts_with("*")) title.erase(0, 1);
  return title;
}

// The window's title follows the page's (the program's name while the page has none), and a
// print to a file proposes the name of the page's document.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (!app->window) return;
  const char* page_title = webkit_web_view_get_title(view);
  const std::string& product = app->context.config.identity.product_name;
  const std::string title = page_title && *page_title ? page_title : product;
  gtk_window_set_title(GTK_WINDOW(app->window), title.c_str());
  const std::string name = document_name(title, product);
  if (!app->print_settings) app->print_settings.reset(gtk_print_settings_new());
  GtkPrintSettings* settings = app->print_settings.get();
  const std::string file = proposed_dialog_name(name + ".pdf");
  const std::string base = file.substr(0, file.size() - 4);
  const char* offered = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME);
  if (offered && base == offered) return;
  // Another document: the file printer proposes its name, in the folder the last print went to.
  if (const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) {
    const Text path(g_filename_from_uri(uri, nullptr, nullptr));
    if (path) {
      const Text folder(g_path_get_dirname(path.get()));
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.get());
    }
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, nullptr);
  }
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, base.c_str());
}

// The window "main" around the web view, with the standard menu; shows it.
void create_window(Application* app, const config::WindowConfig& win) {
  // The flags of the window record that GTK can express.
  app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(app->window);
  gtk_window_set_title(w, win.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(win.width), static_cast<int>(win.height));
  gtk_window_set_resizable(w, win.resizable);
  gtk_window_set_decorated(w, win.decorations);
  gtk_window_set_deletable(w, win.closable);
  gtk_window_set_keep_above(w, win.always_on_top);
  gtk_window_set_keep_below(w, win.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, win.skip_taskbar);
  gtk_window_set_accept_focus(w, win.focusable);
  gtk_window_set_focus_on_map(w, win.focus);
  if (win.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (win.x && win.y) gtk_window_move(w, static_cast<int>(*win.x), static_cast<int>(*win.y));
  if (win.visible_on_all_workspaces) gtk_window_stick(w);
  if (win.min_width || win.min_height || win.max_width || win.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (win.min_width || win.min_height) {
      g.min_width = static_cast<int>(win.min_width.value_or(0));
      g.min_height = static_cast<int>(win.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (win.max_width || win.max_height) {
      g.max_width = static_cast<int>(win.max_width.value_or(G_MAXSHORT));
      g.max_height = static_cast<int>(win.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  const Object<GtkAccelGroup> accel(gtk_accel_group_new());
  gtk_window_add_accel_group(w, accel.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = standard_menu(app, accel.get());
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  // The record's size is the page's area: the menu bar comes on top of it.
  gtk_widget_show_all(menu);
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
  gtk_window_set_default_size(w, static_cast<int>(win.width), static_cast<int>(win.height) + menu_height);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(app->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(app->window), box);
  g_signal_connect(app->window, "destroy", G_CALLBACK(on_destroy), app);
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_delete), app);
  g_signal_connect(app->view, "notify::title", G_CALLBACK(on_title_changed), app);

  if (win.maximized) gtk_window_maximize(w);
  if (win.fullscreen) gtk_window_fullscreen(w);
  if (win.visible) gtk_widget_show_all(app->window);
  if (win.focus) gtk_widget_grab_focus(GTK_WIDGET(app->view));
}

}  // namespace

Result<Application*, std::string> build(Builder builder, config::AppContext context) {
  const config::WindowConfig* wc = nullptr;
  for (const auto& w : context.config.windows)
    if (w.label == "main" && w.create) wc = &w;
  if (wc == nullptr) return err(std::string("the configuration has no window \"main\""));
  if (!gtk_init_check(nullptr, nullptr)) return err(std::string("cannot open display"));

  auto* app = new Application;
  app->context = std::move(context);
  app->builder = std::move(builder);
  if (g_installed_hooks) {
    app->hooks = g_installed_hooks->hooks;
    app->answer_print_dialog = g_installed_hooks->answer_print_dialog;
  }
  wc = nullptr;
  for (const auto& w : app->context.config.windows)
    if (w.label == "main" && w.create) wc = &w;
  const config::WindowConfig& win = *wc;
  app->window_label = win.label;

  install_services(app);
  gdk_event_handler_set(on_event, app, nullptr);
  set_identity(app);
  create_web_view(app, win);
  keep_keys_before_clicks(app);
  load_start_page(app, win);
  create_window(app, win);
  return app;
}

void run(Application&) {
  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  // The open documents are discarded; task threads may still be running, so nothing is unwound.
  _exit(0);
}

}  // namespace cv::shell
