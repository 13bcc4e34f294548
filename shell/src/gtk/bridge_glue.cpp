// The bridge's glue to the web view: the bridge object the pages find, the message channel that
// carries their calls to the bridge's routing and the answers back, the channel for the page's
// word about unsaved work, and the routing table from the registered services.

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "application.hpp"

namespace cv::shell::detail {

namespace {

// The object the pages find as window.__CV_BRIDGE__: invoke(cmd, args) → Promise of the reply.
// The message channel itself is open to every frame of the page, so each message carries the
// key that only this object holds (it is injected into the top frame alone, in a closure no
// other frame can reach) and the address of the page that sends it.
constexpr const char* kBridgeScriptKey = "@CV_BRIDGE_KEY@";
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.cv;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const window_channel = handlers.cvwindow;
  const post_window = window_channel ? window_channel.postMessage.bind(window_channel) : null;
  const key = "@CV_BRIDGE_KEY@";
  const stringify = JSON.stringify;
  const here = () => window.location.href;
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ key, frame: here(), cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(
      (answer) => {
        const envelope = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(envelope, "err")) throw envelope.err;
        return envelope.ok;
      },
      (e) => {
        throw typeof e === "string" ? e : String(e && e.message ? e.message : e);
      });
  }
  // Tells the window whether the page holds unsaved work; the window then asks before it closes.
  function setUnsaved(flag) {
    if (!post_window) return;
    post_window(stringify({ key, frame: here(), unsaved: flag === true })).catch(() => {});
  }
  Object.defineProperty(window, "__CV_BRIDGE__", {
    value: Object.freeze({ invoke, setUnsaved }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";

// A fresh secret for the bridge object of this process: 128 random bits as hexadecimal digits.
std::string new_bridge_key() {
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", rd());
    key += part;
  }
  return key;
}

// ---------------------------------------------------------------------------------------------
// Replies: answered once, always on the main thread

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::atomic<bool> answered{false};
};

struct Answer {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<Answer> a(static_cast<Answer*>(data));
  JSCValue* v = jsc_value_new_string(a->pending->js, a->envelope.c_str());
  webkit_script_message_reply_return_value(a->pending->reply, v);
  g_object_unref(v);
  return G_SOURCE_REMOVE;
}

gboolean release_pending(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  if (!p->answered.load())
    webkit_script_message_reply_return_error_message(p->reply, "the call ended without an answer");
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
  return G_SOURCE_REMOVE;
}

ReplyChannel channel_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* raw = new PendingReply;
  raw->reply = webkit_script_message_reply_ref(reply);
  raw->js = JSC_CONTEXT(g_object_ref(js));
  // The last owner may be a task thread: the toolkit objects are released on the main thread.
  std::shared_ptr<PendingReply> pending(raw, [](PendingReply* p) { g_idle_add(release_pending, p); });
  auto send = [pending](std::string envelope) {
    if (pending->answered.exchange(true)) return;
    g_idle_add(deliver_answer, new Answer{pending, std::move(envelope)});
  };
  return ReplyChannel{[send](std::string json) { send(ok_envelope(json)); },
                      [send](std::string message) { send(err_envelope(message)); }};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  ReplyChannel channel = channel_for(reply, jsc_value_get_context(value));
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  if (uri == nullptr || !own_address(uri)) {
    channel.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    channel.reject("malformed bridge message: expected a string");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto message = parse_message(text ? text : "");
  g_free(text);
  if (!message) {
    channel.reject(message.error());
    return TRUE;
  }
  // Only the bridge object knows the key: a frame that posts to the channel itself is refused,
  // as is a message sent from a page that is not ours.
  if (message->key != app->bridge_key || !own_address(message->frame)) {
    channel.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  config::CallOrigin origin{app->window_label, app->window_label, config::ExecutionContext::Local};
  dispatch(app->bridge, message->cmd, std::move(message->args), origin, std::move(channel));
  return TRUE;
}

// The page's word about unsaved work: {"key", "frame", "unsaved": true or false}, from the bridge
// object of one of our own pages; anything else changes nothing.
gboolean on_window_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  if (uri != nullptr && own_address(uri) && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto v = json::parse(text ? text : "");
    g_free(text);
    if (v && v->is_object()) {
      auto key = v->find("key");
      auto frame = v->find("frame");
      auto unsaved = v->find("unsaved");
      if (key != v->end() && key->is_string() && key->get<std::string>() == app->bridge_key && frame != v->end() &&
          frame->is_string() && own_address(frame->get<std::string>()) && unsaved != v->end() && unsaved->is_boolean())
        app->unsaved = unsaved->get<bool>();
    }
  }
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

}  // namespace

// A new user content manager with the bridge object's script (a fresh key each process), a
// test's own script after it, and the two message channels "cv" (calls) and "cvwindow".
void create_content_manager(Application* app) {
  app->content = webkit_user_content_manager_new();
  app->bridge_key = new_bridge_key();
  std::string bridge_script_text = kBridgeScript;
  bridge_script_text.replace(bridge_script_text.find(kBridgeScriptKey), std::string_view(kBridgeScriptKey).size(),
                             app->bridge_key);
  WebKitUserScript* bridge_script =
      webkit_user_script_new(bridge_script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(app->content, bridge_script);
  webkit_user_script_unref(bridge_script);
  if (!app->hooks.user_script.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(app->hooks.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(app->content, extra);
    webkit_user_script_unref(extra);
  }
  g_signal_connect(app->content, "script-message-with-reply-received::cv", G_CALLBACK(on_message), app);
  webkit_user_content_manager_register_script_message_handler_with_reply(app->content, "cv", nullptr);
  g_signal_connect(app->content, "script-message-with-reply-received::cvwindow", G_CALLBACK(on_window_message), app);
  webkit_user_content_manager_register_script_message_handler_with_reply(app->content, "cvwindow", nullptr);
}

// The registered services, in order, the program's own command handler with its commands' path
// rules, and the files the user chose as the only paths that handler is given (each for what the
// choice allows).
void install_services(Application* app) {
  app->bridge.access = &app->context.access;
  app->bridge.chosen = &app->chosen;
  for (const auto& path : app->hooks.chosen_paths) choose_path(app->chosen, path, Access::Read);
  for (const auto& name : app->builder.services) {
    if (name == "dialog") {
      app->has_dialog = true;
      app->bridge.services["dialog"] = dialog_service(app);
    } else if (name == "shell") {
      app->has_shell = true;
      app->bridge.services["shell"] = link_service();
    } else {
      // A registered service without commands of its own ("fs"): every call that passes the
      // access table is answered "Command {} not found".
      app->bridge.services[name] = [](std::string_view, const json::Value&, const config::Granted&, ReplyChannel) {
        return false;
      };
    }
  }
  app->bridge.commands = app->builder.commands;
  app->bridge.path_rules = app->builder.path_rules;
}

}  // namespace cv::shell::detail
