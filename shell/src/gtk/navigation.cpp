// Where the web view may go (the program's own pages only) and opening links with the default
// application: the "shell" service's open, and links the page would open in a new window.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "application.hpp"

namespace cv::shell::detail {

extern const char kTopFrameGuardScript[];

namespace {

// An address is opened for the page only right after a key or button press of the person's on it
// (the click on a link or a button, with the page's own work before its call), one address a
// press: a page cannot start programs by itself, nor many at once.
constexpr gint64 kPressLetsOpenUs = 2 * G_USEC_PER_SEC;
constexpr const char* kNotAsked =
    "The address was not opened: a page may open an address only right after your click or key press.";

bool take_press(Application& app) {
  const gint64 press = app.page_input_at_us;
  if (press == 0 || press == app.link_press_used_us || g_get_monotonic_time() - press > kPressLetsOpenUs) return false;
  app.link_press_used_us = press;
  return true;
}

// Hands the address to its default application. Finding the application and starting it read
// files and start a process: that is done on a thread of the toolkit's pool, and the answer comes
// back on the window's thread.
struct Launch {
  std::string address;
  ReplyChannel reply;
  bool has_reply = false;
};

void launch_address(const std::string& address, ReplyChannel* reply) {
  auto* l = new Launch{address, reply ? std::move(*reply) : ReplyChannel{}, reply != nullptr};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Launch> l(static_cast<Launch*>(data));
        GError* error = nullptr;
        const gboolean ok = g_task_propagate_boolean(G_TASK(res), &error);
        std::string message = error && error->message ? error->message : "cannot open the address";
        if (error) g_error_free(error);
        if (!l->has_reply) return;
        if (ok) l->reply.resolve("null");
        else l->reply.reject(message);
      },
      l);
  g_task_set_task_data(task, l, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    const auto* l = static_cast<const Launch*>(data);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(l->address.c_str(), nullptr, &error)) g_task_return_boolean(t, TRUE);
    else if (error) g_task_return_error(t, error);
    else g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot open the address");
  });
  g_object_unref(task);
}

// The top frame's guard against leaving the interface for about:blank or about:srcdoc
// (web/src/window/topFrameGuard.js, embedded at build time). The navigation decision lets both
// through, as frames inside the page load them, and it does not say which frame navigates; so the
// top frame's own document cancels every navigation of its own to another address.
constexpr const char* kGuardOrigin = "@CV_ORIGIN@";
const char* const kTopFrameGuard = kTopFrameGuardScript;

}  // namespace

void enable_top_frame_guard(WebKitSettings* settings, WebKitUserContentManager* content) {
  // The navigate event the guard listens to is behind a feature switch in this WebKit.
  const FeatureList features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features.get(), i);
    if (std::strcmp(webkit_feature_get_identifier(f), "NavigationAPI") == 0)
      webkit_settings_set_feature_enabled(settings, f, TRUE);
  }
  std::string text = kTopFrameGuard;
  text.replace(text.find(kGuardOrigin), std::strlen(kGuardOrigin), kOrigin);
  const UserScript script(webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

ServiceHandler link_service(Application* app) {
  return [app](std::string_view command, const json::Value& args, const config::Granted&, ReplyChannel reply) {
    if (command != "open") return false;
    auto address = read_open_address(args);
    if (!address) {
      reply.reject(address.error());
      return true;
    }
    if (!take_press(*app)) {
      reply.reject(kNotAsked);
      return true;
    }
    launch_address(*address, &reply);
    return true;
  };
}

namespace {

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

// Whether a navigation stays within the interface's document: a move to a fragment of the same
// address (history state changes and traversals within the document ask no decision). A reload,
// a form sent (also to the same address) and the same address without a fragment load the page
// anew, and the open project with it.
bool stays_in_document(WebKitNavigationAction* action, std::string_view address, std::string_view current) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return false;
    default: break;
  }
  return address.find('#') != std::string_view::npos && without_fragment(address) == without_fragment(current);
}

}  // namespace

// Navigation: the entry page, then nothing that leaves its document (frames inside the page may
// load about:blank and about:srcdoc, which the top frame's guard keeps it off); new-window links
// clicked by the person go to the default application. The decision does not say which frame navigates: a frame of the
// page is held to the top frame's address as well, which the interface's pages never leave.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (app->has_shell && openable_address(address) && take_press(*app)) launch_address(address, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (address == "about:blank" || address == "about:srcdoc") return FALSE;
  if (own_address(address)) {
    if (!app->interface_loaded) return FALSE;
    const char* current = webkit_web_view_get_uri(view);
    if (stays_in_document(action, address, current ? current : "")) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (app->hooks.on_navigation_refused) app->hooks.on_navigation_refused(address);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // The interface's document is in the view: from now on the top frame stays on it, and what the
  // page says of unsaved work holds until the page says otherwise; the new page's dialogs are
  // counted afresh.
  if (event == WEBKIT_LOAD_COMMITTED) {
    app->interface_loaded = true;
    reset_page_dialogs(*app);
  }
  if (event == WEBKIT_LOAD_FINISHED && app->hooks.on_page_loaded) app->hooks.on_page_loaded(*app);
}

}  // namespace cv::shell::detail
