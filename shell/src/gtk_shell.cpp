// The window shell on GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "cv/shell/bridge.hpp"
#include "cv/shell/shell.hpp"

namespace cv::shell {

// The shell's one state, shared by every callback as its data pointer. build allocates it with
// new, and run ends the process with _exit without freeing it. window and view become null in
// on_destroy, and most functions that touch them check for that first.
struct Application {
  // Configuration, assets, access table and identity; bridge.access points at the access table
  // inside it, so it stays where build moved it.
  config::AppContext context;
  Builder builder;
  // The router of parsed calls; install_services fills its services and commands before the web
  // view exists.
  Bridge bridge;
  // Copied from build's optional TestHooks; each hook is checked for being set before it is
  // called, so an empty set changes nothing.
  TestHooks hooks;
  // Set when the "dialog" service is registered; create_web_view connects on_script_dialog only
  // then.
  bool has_dialog = false;
  // Set when the "shell" service is registered; on_decide_policy hands new-window links to the
  // default application only then.
  bool has_shell = false;
  // Copied from the window record; on_message passes it as both window fields of every call's
  // origin.
  std::string window_label;
  // The digits from new_bridge_key, written into the bridge script; on_message and
  // on_window_message refuse any message whose key differs.
  std::string bridge_key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Holds the bridge script and the message handlers "cv" and "cvwindow".
  WebKitUserContentManager* content = nullptr;
  // An owned reference: on_print_request releases the previous one when it stores a copy of the
  // settings of a print.
  GtkPrintSettings* print_settings = nullptr;  // the last print's, offered again by the next
  bool quit_returns = false;
  // What the page last said about unsaved work (nothing from a page that never said): closing
  // the window asks first while it holds. The shell keeps it itself, so that a page that hangs
  // or has gone never holds up the window's closing.
  bool unsaved = false;
  // on_delete brings this forward instead of asking a second time; on_close_answer clears it.
  GtkWidget* close_question = nullptr;  // the question on the screen, while it is
};

Builder builder_default() { return Builder{}; }
void add_service(Builder& b, std::string name) { b.services.push_back(std::move(name)); }
// Keeps only the address: the state must outlive the Application, since the command handler built
// by install_services dereferences it on every call.
void manage_state(Builder& b, app::AppState& state) { b.state = &state; }
// install_services installs the handler only when a state was also given through manage_state.
void set_invoke_handler(Builder& b, InvokeHandler handler) { b.handler = handler; }

namespace {

// The object the pages find as window.__CV_BRIDGE__: invoke(cmd, args) → Promise of the reply.
// The message channel itself is open to every frame of the page, so each message carries the
// key that only this object holds (it is injected into the top frame alone, in a closure no
// other frame can reach) and the address of the page that sends it.
constexpr const char* kBridgeScriptKey = "@CV_BRIDGE_KEY@";
// Injected into the top frame at document start, and it returns at once in any subframe.
// create_web_view replaces the placeholder with the key. invoke posts {key, frame, cmd, args} as
// JSON text; a reply envelope with its own err property rejects with that value, any other
// resolves with its ok. Arguments JSON.stringify cannot encode, such as a cyclic object, reject
// before anything is posted. setUnsaved sends true only for the value true, so setUnsaved("yes")
// sends false. postMessage and JSON.stringify are taken at start, so the page replacing them later
// does not reach the bridge.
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
  // std::random_device is drawn four times; each draw is printed zero-padded to eight digits, so
  // with 32-bit draws a value of 0x1a2b gives "00001a2b" and the key always has 32 digits.
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", rd());
    key += part;
  }
  return key;
}

// True for the origin itself or the origin followed by "/" and anything; an address that only
// begins with the origin's characters, such as the origin followed by ".other", is refused because
// the slash is required.
bool own_address(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri.starts_with(prefix) || uri == kOrigin;
}

// ---------------------------------------------------------------------------------------------
// Scheme of the embedded files

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  // A null address, or one outside the origin, is never looked up: it goes to the 404 branch with
  // the address in the message.
  bool ours = uri != nullptr && own_address(uri);
  if (ours) {
    std::string_view rest(uri);
    rest.remove_prefix(kOrigin.size());
    // What follows the origin is the path; the bare origin becomes "/", so it is served like the
    // origin with a trailing slash.
    path = config::request_path_of(rest.empty() ? std::string_view("/") : rest);
  }
  Result<config::ServedAsset, std::string> served =
      ours ? config::serve(app->context.assets, path) : Result<config::ServedAsset, std::string>(err(std::string("asset not found: ") + (uri ? uri : "")));
  GBytes* body;
  int status;
  if (served) {
    // The asset's vector moves to the heap and is handed to the GBytes with a deleter, so the body
    // points at that storage until the GBytes is released.
    auto* bytes = new std::vector<unsigned char>(std::move(served->bytes));
    body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, bytes);
    status = 200;
  } else {
    const std::string& msg = served.error();
    body = g_bytes_new(msg.data(), msg.size());
    status = 404;
  }
  std::string content_type = served ? served->content_type : std::string("text/plain; charset=utf-8");
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The length is known up front from the bytes, so WebKit gets the full content length with the
  // stream.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request now holds the response; these lines drop this function's own references to the
  // response, the stream and the body.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// ---------------------------------------------------------------------------------------------
// Replies: answered once, always on the main thread

struct PendingReply {
  // Referenced in channel_for and released in release_pending, on the main thread.
  WebKitScriptMessageReply* reply = nullptr;
  // The page's script context; deliver_answer makes the reply string in it.
  JSCContext* js = nullptr;
  // Set by the first resolve or reject; the atomic exchange lets exactly one of any number of
  // callers, on any thread, send an answer.
  std::atomic<bool> answered{false};
};

struct Answer {
  // Keeps the PendingReply alive until the answer has been handed to WebKit on the main thread.
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

// Runs on the main thread from g_idle_add and owns its Answer. The envelope string becomes the
// resolved value of the page's postMessage promise, which the bridge script parses. Freeing the
// Answer may drop the last owner of the PendingReply and so schedule release_pending.
gboolean deliver_answer(gpointer data) {
  std::unique_ptr<Answer> a(static_cast<Answer*>(data));
  JSCValue* v = jsc_value_new_string(a->pending->js, a->envelope.c_str());
  webkit_script_message_reply_return_value(a->pending->reply, v);
  g_object_unref(v);
  return G_SOURCE_REMOVE;
}

// Runs on the main thread once the last owner of the PendingReply is gone. A call never answered
// rejects here, so the page's promise always settles. An answered call skips this, and its reply
// was already returned: release_pending can only be scheduled after the Answer holding a
// PendingReply owner has been freed in deliver_answer.
gboolean release_pending(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  if (!p->answered.load()) webkit_script_message_reply_return_error_message(p->reply, "the call ended without an answer");
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
  return G_SOURCE_REMOVE;
}

// Builds the channel a service answers through: resolve wraps JSON text in the ok envelope, reject
// wraps a message in the err envelope, and both share send and its one pending reply. The channel
// may be copied and called from any thread; only the first call counts, so resolve("1") followed
// by reject("late") delivers only the ok envelope.
app::ReplyChannel channel_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* raw = new PendingReply;
  raw->reply = webkit_script_message_reply_ref(reply);
  raw->js = JSC_CONTEXT(g_object_ref(js));
  // The last owner may be a task thread: the toolkit objects are released on the main thread.
  std::shared_ptr<PendingReply> pending(raw, [](PendingReply* p) { g_idle_add(release_pending, p); });
  auto send = [pending](std::string envelope) {
    // A second answer is dropped without a word.
    if (pending->answered.exchange(true)) return;
    g_idle_add(deliver_answer, new Answer{pending, std::move(envelope)});
  };
  return app::ReplyChannel{[send](std::string json) { send(ok_envelope(json)); },
                           [send](std::string message) { send(err_envelope(message)); }};
}

// Every message gets a channel first, so each refusal below rejects the page's promise instead of
// leaving it pending, and every path returns TRUE. The checks run in order: the view shows one of
// our pages, the message is a string, it parses, and its key and frame match.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  app::ReplyChannel channel = channel_for(reply, jsc_value_get_context(value));
  // After on_destroy the view is null, which refuses the call as if it came from a foreign page.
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
  // The window label fills both window fields of the origin and the execution context is always
  // Local here; dispatch then owns the channel.
  config::CallOrigin origin{app->window_label, app->window_label, config::ExecutionContext::Local};
  dispatch(app->bridge, message->cmd, std::move(message->args), origin, std::move(channel));
  return TRUE;
}

// The page's word about unsaved work: {"key", "frame", "unsaved": true or false}, from the bridge
// object of one of our own pages; anything else changes nothing.
gboolean on_window_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  // Only a string from a view showing our page is read; a key, frame or unsaved that is missing,
  // of the wrong type or not matching leaves unsaved as it was, so {"unsaved": 1} or a wrong key
  // changes nothing.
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
  // Every message is answered with null, taken or not, so the page's setUnsaved never learns
  // whether its word counted.
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Dialog service

std::string case_free_glob(const std::string& ext) {
  // Builds a glob that matches the extension in any letter case: "Png" gives "*.[pP][nN][gG]",
  // "mp3" gives "*.[mM][pP]3" and "a*" gives "*.[aA][*]", since glob characters are bracketed to
  // match literally. Bytes std::isalpha does not count as letters are copied as they are.
  std::string g = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      g += '[';
      g += static_cast<char>(std::tolower(c));
      g += static_cast<char>(std::toupper(c));
      g += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      g += '[';
      g += static_cast<char>(c);
      g += ']';
    } else {
      g += static_cast<char>(c);
    }
  }
  return g;
}

// Allocated per file dialog and handed to its response handler; finish_file_dialog takes ownership
// and deletes it.
struct FileDialogCall {
  app::ReplyChannel reply;
  // True only for an open or folder dialog that asked for several; a save always answers a single
  // path.
  bool multiple = false;
  GtkWidget* view = nullptr;  // repainted where the dialog was
};

// Queues a redraw of the view where a dialog just closed; a null view, as after on_destroy, is
// skipped.
void repaint(GtkWidget* view) {
  if (view != nullptr) gtk_widget_queue_draw(view);
}

// Answers the call with the chosen paths (none: the dialog was cancelled) and closes the dialog.
void finish_file_dialog(GtkWidget* dialog, FileDialogCall* raw, const std::vector<std::string>& chosen) {
  // Owning the call here frees it on return, after the reply has been sent.
  std::unique_ptr<FileDialogCall> call(raw);
  // No path answers JSON null; with multiple, even one path comes as an array such as ["/tmp/a"],
  // and without it as the quoted string "/tmp/a", only the first path counting.
  std::string answer = "null";
  if (!chosen.empty()) {
    if (call->multiple) {
      json::Out list = json::Out::array();
      for (const auto& c : chosen) list.push_back(c);
      answer = json::dump_compact(list);
    } else {
      answer = json::quote(chosen.front());
    }
  }
  // The dialog goes and the view is repainted before the page hears the answer.
  gtk_widget_destroy(dialog);
  repaint(call->view);
  call->reply.resolve(answer);
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  // Cancel, Escape or closing the dialog leave the list empty, which answers null.
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and each name are newly allocated; each name is copied into chosen and freed, then
    // the list itself.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      chosen.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  finish_file_dialog(GTK_WIDGET(dialog), static_cast<FileDialogCall*>(data), chosen);
}

void show_file_dialog(Application& app, bool save, const FileDialogOptions& o, app::ReplyChannel reply) {
  // save takes precedence over directory, so a save with directory set is still a save dialog.
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const char* title = o.title ? o.title->c_str() : (save ? "Save File" : (o.directory ? "Choose Folder" : "Open File"));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(app.window), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Only local files are offered, since the answer is a path rather than a URI.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several selections apply only to open and folder dialogs.
  if (!save) gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_create_folders(chooser, o.can_create_directories);
  // The chooser asks before a save replaces an existing file.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // A lone "*" stays "*" so it matches every name; through case_free_glob it would become
    // "*.[*]", which matches only names ending in ".*".
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : case_free_glob(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // An existing folder becomes the starting folder. For a save any other path proposes its base
  // name, and its folder too when the path is absolute; for an open only an absolute path
  // preselects a file, and a relative one is ignored.
  if (o.default_path && !o.default_path->empty()) {
    const std::string& p = *o.default_path;
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(p.c_str());
      gchar* base = g_path_get_basename(p.c_str());
      if (g_path_is_absolute(p.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else if (g_path_is_absolute(p.c_str())) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  // The call now owns the reply; on_file_response or the test's answer finishes it.
  auto* call = new FileDialogCall{std::move(reply), o.multiple && !save, GTK_WIDGET(app.view)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), call);
  gtk_widget_show(dialog);
  // Describes the dialog as shown to the test's hook, which then answers in the user's place.
  if (app.hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = save ? "save" : (o.directory ? "folder" : "open");
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    if (save) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      seen.current_name = name ? name : "";
      g_free(name);
    }
    seen.overwrite_confirmation = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    seen.multiple = gtk_file_chooser_get_select_multiple(chooser);
    // i follows the chooser's filters in the order they were added above, so each line pairs a
    // filter's name with the patterns of the matching options entry, such as "Images:
    // *.[pP][nN][gG]".
    std::size_t i = 0;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next, ++i) {
      std::string line = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
      line += ":";
      if (i < o.filters.size())
        for (const auto& e : o.filters[i].extensions) line += " " + case_free_glob(e);
      seen.filters.push_back(line);
    }
    g_slist_free(filters);
    // The test's choice stands in for the user's: the chooser's own checks are skipped.
    app.hooks.on_dialog(seen, [dialog, call](DialogAnswer a) {
      // Disconnected before the dialog is destroyed, so no later response can reach
      // on_file_response with the call freed here.
      g_signal_handlers_disconnect_by_data(dialog, call);
      std::vector<std::string> chosen;
      // The test's answer carries at most one path; an empty one cancels.
      if (!a.path.empty()) chosen.push_back(a.path);
      finish_file_dialog(dialog, call, chosen);
    });
  }
}

// Owned by the dialog's response handler, which frees it; options keep each button's result and
// the result of a dismissal.
struct MessageCall {
  app::ReplyChannel reply;
  MessageDialogOptions options;
  GtkWidget* view = nullptr;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  std::string result = call->options.dismissed_result;
  // Response ids are the buttons' indices as added in show_message_dialog; any other id, such as
  // the negative ones of Escape or closing, answers dismissed_result. With buttons Yes and No,
  // response 1 answers the result of No.
  if (response >= 0 && static_cast<std::size_t>(response) < call->options.buttons.size())
    result = call->options.buttons[static_cast<std::size_t>(response)].result;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  repaint(call->view);
  call->reply.resolve(json::quote(result));
}

void show_message_dialog(Application& app, MessageDialogOptions o, app::ReplyChannel reply) {
  GtkMessageType type = o.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                        : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The message goes through "%s", so percent signs in it are shown rather than read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(app.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             o.message.c_str());
  // Without a title of its own the dialog carries the product's name.
  gtk_window_set_title(GTK_WINDOW(dialog), o.title ? o.title->c_str() : app.context.config.identity.product_name.c_str());
  for (std::size_t i = 0; i < o.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.buttons[i].label.c_str(), static_cast<gint>(i));
  // Enter picks the first button, index 0.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // The description is taken before o is moved into the call below.
  DialogSeen seen;
  seen.kind = "message";
  seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  seen.message = o.message;
  for (const auto& b : o.buttons) seen.buttons.push_back(b.label);
  auto* call = new MessageCall{std::move(reply), std::move(o), GTK_WIDGET(app.view)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
  // The test's button index becomes the response directly; a negative one is a dismissal through
  // the delete-event response.
  if (app.hooks.on_dialog)
    app.hooks.on_dialog(seen, [dialog](DialogAnswer a) {
      gtk_dialog_response(GTK_DIALOG(dialog), a.button >= 0 ? a.button : GTK_RESPONSE_DELETE_EVENT);
    });
}

ServiceHandler dialog_service(Application* app) {
  // A known command answers true even when its options are refused with reject; false, for any
  // other command, leaves the call to the bridge, which answers it as not found.
  return [app](std::string_view command, const json::Value& args, const config::Granted&, app::ReplyChannel reply) {
    if (command == "open" || command == "save") {
      auto o = read_file_dialog_options(args);
      if (!o) {
        reply.reject(o.error());
        return true;
      }
      show_file_dialog(*app, command == "save", *o, std::move(reply));
      return true;
    }
    if (command == "message") {
      auto o = read_message_dialog_options(args);
      if (!o) {
        reply.reject(o.error());
        return true;
      }
      show_message_dialog(*app, std::move(*o), std::move(reply));
      return true;
    }
    return false;
  };
}

// The page's alert and confirm as native message dialogs. The page waits for the answer; the
// event loop keeps running meanwhile (no nested loop).
struct ScriptDialogCall {
  // Referenced in on_script_dialog and released in on_script_dialog_response.
  WebKitScriptDialog* dialog;
  // True for a confirm, whose answer must be set before the dialog closes.
  bool confirm;
  GtkWidget* view;
};

void on_script_dialog_response(GtkDialog* m, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogCall> c(static_cast<ScriptDialogCall*>(data));
  // Only OK confirms; Cancel, Escape or closing the dialog answer false to the page's confirm.
  if (c->confirm) webkit_script_dialog_confirm_set_confirmed(c->dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(m));
  repaint(c->view);
  // Closing the WebKit dialog lets the page's alert or confirm return; the reference taken in
  // on_script_dialog is dropped after it.
  webkit_script_dialog_close(c->dialog);
  webkit_script_dialog_unref(c->dialog);
}

// Handles alert and confirm natively and answers TRUE for them; any other type, such as prompt,
// answers FALSE, which leaves it to WebKit's own handling. The answer arrives later through
// on_script_dialog_response.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* d, gpointer data) {
  auto* app = static_cast<Application*>(data);
  auto type = webkit_script_dialog_get_dialog_type(d);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  const char* text = webkit_script_dialog_get_message(d);
  GtkWidget* m = gtk_message_dialog_new(GTK_WINDOW(app->window), GTK_DIALOG_MODAL,
                                        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                        alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", text ? text : "");
  gtk_window_set_title(GTK_WINDOW(m), app->context.config.identity.product_name.c_str());
  auto* call = new ScriptDialogCall{webkit_script_dialog_ref(d), !alert, GTK_WIDGET(app->view)};
  g_signal_connect(m, "response", G_CALLBACK(on_script_dialog_response), call);
  gtk_widget_show(m);
  if (app->hooks.on_dialog) {
    DialogSeen seen;
    seen.kind = alert ? "alert" : "confirm";
    seen.title = app->context.config.identity.product_name;
    seen.message = text ? text : "";
    seen.buttons = alert ? std::vector<std::string>{"OK"} : std::vector<std::string>{"OK", "Cancel"};
    // Answered from the event loop, as a person would, after the page's call has been handed over.
    app->hooks.on_dialog(seen, [m](DialogAnswer a) {
      struct Press {
        GtkWidget* dialog;
        gint response;
      };
      // Button 0 maps to OK, 1 to Cancel and any other index to a dismissal, which for a confirm
      // answers false.
      gint response = a.button == 0 ? GTK_RESPONSE_OK : a.button == 1 ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_DELETE_EVENT;
      g_idle_add(
          [](gpointer p) -> gboolean {
            std::unique_ptr<Press> press(static_cast<Press*>(p));
            gtk_dialog_response(GTK_DIALOG(press->dialog), press->response);
            return G_SOURCE_REMOVE;
          },
          new Press{m, response});
    });
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Link opening

void launch_address(const std::string& address, app::ReplyChannel* reply) {
  // Carries the reply, if there is one, through the asynchronous launch.
  struct Launch {
    app::ReplyChannel reply;
    bool has_reply;
  };
  // A null reply, as for new-window links, is recorded with has_reply false and an empty channel
  // that is never used.
  auto* l = new Launch{reply ? std::move(*reply) : app::ReplyChannel{}, reply != nullptr};
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Launch> l(static_cast<Launch*>(data));
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri_finish(res, &error);
        // The text is copied before the error is freed; it is used only when the launch failed.
        std::string message = error ? error->message : "cannot open the address";
        if (error) g_error_free(error);
        // Without a reply the outcome is dropped, failures included.
        if (!l->has_reply) return;
        if (ok) l->reply.resolve("null");
        else l->reply.reject(message);
      },
      l);
}

ServiceHandler link_service() {
  // Only "open" is handled; read_open_address checks the address, and a refused one rejects
  // without launching.
  return [](std::string_view command, const json::Value& args, const config::Granted&, app::ReplyChannel reply) {
    if (command != "open") return false;
    auto address = read_open_address(args);
    if (!address) {
      reply.reject(address.error());
      return true;
    }
    launch_address(*address, &reply);
    return true;
  };
}

// ---------------------------------------------------------------------------------------------
// Printing: the page's print request (window.print) opens GTK's print dialog over the window,
// which prints to a printer or to a PDF or PostScript file; the settings chosen are offered again
// the next time.

void on_print_finished(WebKitPrintOperation* op, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{true, ""});
  // Disconnecting by data removes both of this operation's handlers, so once one of them has run
  // the other cannot report again.
  g_signal_handlers_disconnect_by_data(op, data);
}

void on_print_failed(WebKitPrintOperation* op, GError* error, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // An error without a message still reports a text.
  std::string message = error && error->message ? error->message : "printing failed";
  std::fprintf(stderr, "printing failed: %s\n", message.c_str());
  if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, message});
  g_signal_handlers_disconnect_by_data(op, data);
}

// The print dialog of this window, once it is on the screen.
GtkWidget* find_print_dialog(Application* app) {
  // Walks every toplevel for a visible Unix print dialog whose parent is this window; the list is
  // freed, not the windows in it. Null while no such dialog is up.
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
  // Polls every 100 ms, at most 100 times, about ten seconds, then gives up without a word. It is
  // added before run_dialog, so it fires while that call waits on the dialog.
  g_timeout_add(100, [](gpointer p) -> gboolean {
    auto* watch = static_cast<Watch*>(p);
    GtkWidget* dialog = find_print_dialog(watch->app);
    if (!dialog) {
      if (++watch->tries < 100) return G_SOURCE_CONTINUE;
      delete watch;
      return G_SOURCE_REMOVE;
    }
    Application* app = watch->app;
    // The watch is freed once the dialog is found; only the app pointer is kept for the answer.
    delete watch;
    DialogSeen seen;
    seen.kind = "print";
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    app->hooks.on_dialog(seen, [dialog](DialogAnswer a) {
      // An empty path cancels, which run_dialog reports as not printing.
      if (a.path.empty()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
      }
      GtkPrintSettings* settings = gtk_print_settings_new();
      // The file printer is asked for by name, with PDF output at the path's file URI; a path that
      // cannot become a URI gives an empty one.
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
        // Waits, checking every 100 ms, until the dialog has a virtual printer selected; after 100
        // tries it presses Print with whatever is selected.
        if ((!printer || !gtk_printer_is_virtual(printer)) && ++press->tries < 100) return G_SOURCE_CONTINUE;
        // OK is the dialog's Print response.
        gtk_dialog_response(GTK_DIALOG(press->dialog), GTK_RESPONSE_OK);
        delete press;
        return G_SOURCE_REMOVE;
      }, new Press{dialog});
    });
    return G_SOURCE_REMOVE;
  }, new Watch{app});
}

// Offers the last print's settings, connects the result handlers before the dialog opens, and
// always returns TRUE so WebKit runs no print handling of its own. Print keeps a copy of the
// settings used for next time; any other answer disconnects the handlers and reports "cancelled"
// once.
gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* op, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->print_settings) webkit_print_operation_set_print_settings(op, app->print_settings);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), app);
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), app);
  // Only with a test hook set is the dialog answered automatically.
  if (app->hooks.on_dialog) answer_print_dialog_for_test(app);
  // Runs the dialog until it closes; the printing itself goes on afterwards.
  WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(op, GTK_WINDOW(app->window));
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    GtkPrintSettings* used = webkit_print_operation_get_print_settings(op);
    if (used) {
      // The previous settings are released and replaced by an owned copy, not by the operation's
      // own object.
      if (app->print_settings) g_object_unref(app->print_settings);
      app->print_settings = gtk_print_settings_copy(used);
    }
  } else {
    // Disconnected first, so neither finished nor failed can report after the cancellation has.
    g_signal_handlers_disconnect_by_data(op, app);
    if (app->hooks.on_print_done) app->hooks.on_print_done(PrintDone{false, "cancelled"});
  }
  // The area under the closed dialog is redrawn.
  repaint(GTK_WIDGET(app->view));
  return TRUE;
}

// Navigation: only our own pages in the window; new-window links go to the default application.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // Any other decision, such as a response, gets WebKit's default through FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  // A new-window request never opens inside the shell: it goes to the default application only
  // when the shell service is registered and openable_address accepts it, and is ignored either
  // way.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (app->has_shell && openable_address(address)) launch_address(address, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The window follows our own pages and blank or srcdoc frames; any other address is ignored, so
  // a plain link to another site does nothing.
  if (own_address(address) || address == "about:blank" || address == "about:srcdoc") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // A page that has just come holds nothing unsaved (whatever the one before it held is gone).
  if (event == WEBKIT_LOAD_COMMITTED) app->unsaved = false;
  // The test hook hears of a page only when its load finishes.
  if (event == WEBKIT_LOAD_FINISHED && app->hooks.on_page_loaded) app->hooks.on_page_loaded(*app);
}

// ---------------------------------------------------------------------------------------------
// Window

void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // window and view go null first, so later callbacks and the public functions see the window as
  // gone.
  app->window = nullptr;
  app->view = nullptr;
  gtk_main_quit();
}

// The response ids of the close question's two buttons; any other id, such as Escape's or the
// close button's, is handled like Cancel.
constexpr int kCloseCancel = 0;
constexpr int kCloseDiscard = 1;

void on_close_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* app = static_cast<Application*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  app->close_question = nullptr;
  // Only Close Without Saving destroys the window; every other answer keeps it and redraws the
  // page under the question.
  if (response == kCloseDiscard) {
    // Destroying rather than closing sends no delete-event, so the question is not asked again.
    if (app->window) gtk_widget_destroy(app->window);
  } else {
    repaint(GTK_WIDGET(app->view));
  }
}

// The one close request of the window: its close button, Ctrl+W and Ctrl+Q all come here. With
// unsaved work the window asks in a dialog of its own (the page is not asked: it may hang); the
// answer closes it or keeps it. Answers TRUE when the window stays for now.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // FALSE lets GTK go on and destroy the window, with no question when nothing is unsaved.
  if (!app->unsaved) return FALSE;
  // A second close request while the question is up brings it to the front instead of asking
  // twice.
  if (app->close_question) {
    gtk_window_present(GTK_WINDOW(app->close_question));
    return TRUE;
  }
  // The question is modal over the window and goes with it when the window is destroyed.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(app->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "Close without saving?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "The open project has changes that have not been saved. Closing the window discards them.");
  gtk_window_set_title(GTK_WINDOW(dialog), app->context.config.identity.product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", kCloseCancel);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Close _Without Saving", kCloseDiscard);
  // Enter keeps the window: Cancel is the default.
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
    // The test's answer maps Close Without Saving's id to discard and anything else to Cancel.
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
            // A question already answered, or replaced by another, is not pressed again.
            if (press->app->close_question == press->dialog) gtk_dialog_response(GTK_DIALOG(press->dialog), press->response);
            return G_SOURCE_REMOVE;
          },
          new Press{app, dialog, a.button == kCloseDiscard ? kCloseDiscard : kCloseCancel});
    });
  }
  return TRUE;
}

// Ctrl+W and Ctrl+Q both call gtk_window_close, which sends the delete-event to on_delete, so
// unsaved work is asked about either way. The accelerators live in accel, which create_window has
// added to the window.
GtkWidget* standard_menu(Application* app, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  // The lambdas capture app and accel by reference and are used only within this call.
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

// Created with mode 0700, parents included; a folder that already exists also counts as success.
bool make_dir(const std::string& dir) { return g_mkdir_with_parents(dir.c_str(), 0700) == 0; }

}  // namespace

namespace {

// The registered services, in order, and the program's own command handler.
void install_services(Application* app) {
  // The bridge checks each call against the access table inside the context.
  app->bridge.access = &app->context.access;
  // A name listed twice sets the same key again with the same kind of handler.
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
      app->bridge.services[name] = [](std::string_view, const json::Value&, const config::Granted&, app::ReplyChannel) {
        return false;
      };
    }
  }
  // The program's commands are installed only when both a handler and a state were given; the
  // state is passed by reference to every call.
  if (app->builder.handler && app->builder.state) {
    InvokeHandler h = app->builder.handler;
    app::AppState* state = app->builder.state;
    app->bridge.commands = [h, state](std::string_view cmd, app::CallBody body, app::ReplyChannel reply) {
      return h(*state, cmd, std::move(body), std::move(reply));
    };
  }
}

// The program's names and the default icon of every window without one of its own.
void set_identity(const Application* app) {
  const auto& identity = app->context.config.identity;
  g_set_prgname(app->context.package_info.package_name.c_str());
  g_set_application_name(identity.product_name.c_str());

  const auto& icon = app->context.default_window_icon;
  // The pixels must be exactly width × height × 4 bytes of RGBA: a 16 × 16 icon needs 1024 bytes.
  // Any other size, or width 0, leaves the default icon as it was.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* px = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
    g_bytes_unref(px);
  }
}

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
  // No callback is given: the script's result is not awaited.
  webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The web view with its persistent data store, the scheme that serves the embedded files, the
// bridge script and its message handler, and its settings.
void create_web_view(Application* app, const config::WindowConfig& win) {
  const auto& identity = app->context.config.identity;

  // A persistent data store, so that the page's local storage survives restarts.
  std::string data_dir = app->hooks.data_directory.empty() ? config::data_directory(identity) : app->hooks.data_directory;
  std::string cache_dir = app->hooks.cache_directory.empty()
                              ? (app->hooks.data_directory.empty() ? config::cache_directory(identity) : data_dir + "/cache")
                              : app->hooks.cache_directory;
  WebKitWebsiteDataManager* manager = nullptr;
  // An incognito window, or a folder that cannot be made, gets an ephemeral store, so nothing of
  // the page is kept.
  if (!win.incognito && !data_dir.empty() && make_dir(data_dir) && !cache_dir.empty() && make_dir(cache_dir)) {
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
                                                       nullptr));
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  app->web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context now holds the manager, so this reference is dropped.
  g_object_unref(manager);

  const std::string scheme(kScheme);
  // The Application is the handler's data, and no destroy function is given for it.
  webkit_web_context_register_uri_scheme(app->web_context, scheme.c_str(), serve_request, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  app->content = webkit_user_content_manager_new();
  // A new key per process, made before the script that carries it.
  app->bridge_key = new_bridge_key();
  std::string bridge_script_text = kBridgeScript;
  // The placeholder occurs once in the script, as the key's string, and that occurrence is
  // replaced.
  bridge_script_text.replace(bridge_script_text.find(kBridgeScriptKey), std::string_view(kBridgeScriptKey).size(),
                             app->bridge_key);
  // Top frame only, at document start, so the bridge exists before any of the page's own scripts
  // run.
  WebKitUserScript* bridge_script =
      webkit_user_script_new(bridge_script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(app->content, bridge_script);
  webkit_user_script_unref(bridge_script);
  // A test's extra script is added after the bridge, and only when it is set.
  if (!app->hooks.user_script.empty()) {
    WebKitUserScript* extra = webkit_user_script_new(app->hooks.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(app->content, extra);
    webkit_user_script_unref(extra);
  }
  // The detail "::cv" ties the handler to the name registered next; messages to "cvwindow" go to
  // on_window_message.
  g_signal_connect(app->content, "script-message-with-reply-received::cv", G_CALLBACK(on_message), app);
  webkit_user_content_manager_register_script_message_handler_with_reply(app->content, "cv", nullptr);
  g_signal_connect(app->content, "script-message-with-reply-received::cvwindow", G_CALLBACK(on_window_message), app);
  webkit_user_content_manager_register_script_message_handler_with_reply(app->content, "cvwindow", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !win.javascript_disabled);
  // Scripts cannot open windows without a user action.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is painted without GPU compositing: setting that up took seconds before the first
  // paint on machines without a GPU (a software GL), and the pages need none of it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (app->hooks.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The view takes the context, content manager and settings at construction; the local settings
  // reference is dropped right after.
  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context, "user-content-manager",
                                           app->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
  g_signal_connect(app->view, "drag-data-received", G_CALLBACK(on_drag_data_received), app);
  // Without the dialog service, script dialogs stay with WebKit.
  if (app->has_dialog) g_signal_connect(app->view, "script-dialog", G_CALLBACK(on_script_dialog), app);
  g_signal_connect(app->view, "print", G_CALLBACK(on_print_request), app);
}

// The window "main" around the web view, with the standard menu; loads the entry page and shows it.
void create_window(Application* app, const config::WindowConfig& win) {
  // The flags of the window record that GTK can express.
  app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(app->window);
  gtk_window_set_title(w, win.title.c_str());
  // Set again below once the menu's height is known.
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
  // A position is applied only when both x and y are given.
  if (win.x && win.y) gtk_window_move(w, static_cast<int>(*win.x), static_cast<int>(*win.y));
  if (win.visible_on_all_workspaces) gtk_window_stick(w);
  // A missing minimum becomes 0 and a missing maximum G_MAXSHORT, so min_width 400 alone gives a
  // minimum of 400 × 0.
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
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(w, accel);
  // The window holds the group now, so accel stays valid for standard_menu below.
  g_object_unref(accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = standard_menu(app, accel);
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  // The record's size is the page's area: the menu bar comes on top of it.
  gtk_widget_show_all(menu);
  int menu_height = 0;
  // The menu is shown first so its preferred height can be measured; with a height of 600 and a
  // 28-pixel menu the default height becomes 628.
  gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
  gtk_window_set_default_size(w, static_cast<int>(win.width), static_cast<int>(win.height) + menu_height);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(app->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(app->window), box);
  g_signal_connect(app->window, "destroy", G_CALLBACK(on_destroy), app);
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_delete), app);

  // A leading slash is dropped, so "/index.html" and "index.html" both load the origin followed by
  // "/index.html".
  std::string start = std::string(kOrigin) + "/" + (win.url.starts_with("/") ? win.url.substr(1) : win.url);
  // The load starts before the window is shown.
  webkit_web_view_load_uri(app->view, start.c_str());
  if (win.maximized) gtk_window_maximize(w);
  if (win.fullscreen) gtk_window_fullscreen(w);
  if (win.visible) gtk_widget_show_all(app->window);
  // Focus goes to the page so that keys reach it from the start.
  if (win.focus) gtk_widget_grab_focus(GTK_WIDGET(app->view));
}

}  // namespace

// The window record is looked for twice: once in the argument, to fail before GTK starts, and
// again in the moved context, since the first pointer points into the moved-from vector. Neither
// loop stops at a match, so the last "main" record with create set wins.
Result<Application*, std::string> build(Builder builder, config::AppContext context, const TestHooks* hooks) {
  const config::WindowConfig* wc = nullptr;
  for (const auto& w : context.config.windows)
    if (w.label == "main" && w.create) wc = &w;
  if (wc == nullptr) return err(std::string("the configuration has no window \"main\""));
  // Without a display nothing is allocated and the error is returned.
  if (!gtk_init_check(nullptr, nullptr)) return err(std::string("cannot open display"));

  auto* app = new Application;
  app->context = std::move(context);
  app->builder = std::move(builder);
  if (hooks) app->hooks = *hooks;
  wc = nullptr;
  for (const auto& w : app->context.config.windows)
    if (w.label == "main" && w.create) wc = &w;
  const config::WindowConfig& win = *wc;
  app->window_label = win.label;

  // Services come first: has_dialog decides in create_web_view whether script dialogs are
  // connected.
  install_services(app);
  set_identity(app);
  // The view exists before create_window packs it into the window.
  create_web_view(app, win);
  create_window(app, win);
  return app;
}

void run(Application&) {
  gtk_main();
  std::fflush(stdout);
  // _exit neither flushes stdio nor runs destructors, so output is flushed by hand first.
  std::fflush(stderr);
  // The open documents are discarded; task threads may still be running, so nothing is unwound.
  _exit(0);
}

// Returns once the loop quits, as on_destroy makes it, and leaves the process running.
void run_until_quit(Application&) { gtk_main(); }

void quit(Application& app) {
  // Destroying the window skips the close question, and on_destroy then quits the loop; without a
  // window the loop is quit directly.
  if (app.window) gtk_widget_destroy(app.window);
  else gtk_main_quit();
}

void request_close(Application& app) {
  // Goes through delete-event and on_delete, as the close button does, so unsaved work is asked
  // about.
  if (app.window) gtk_window_close(GTK_WINDOW(app.window));
}

// Sends a press and a release of the letter with Control held straight through GTK, so the menu's
// accelerators react as to a real key. The keycode and group are the keymap's first entry for the
// letter, and stay 0 when it has none.
void press_control_key(Application& app, char letter) {
  if (!app.window || !gtk_widget_get_window(app.window)) return;
  GdkDisplay* display = gtk_widget_get_display(app.window);
  // The letter, taken as a byte, becomes its keyval: 'w' gives the keyval of w.
  guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(letter)));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 keycode = 0;
  guint8 group = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event holds its own reference to the window, dropped by gdk_event_free.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(app.window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = GDK_CONTROL_MASK;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.group = group;
    if (keyboard) gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
    // A press that destroyed the window leaves no window to send the release to.
    if (!app.window) break;  // the key closed the window
  }
}

// What the page last said through setUnsaved; false again after each new page commits.
bool page_holds_unsaved_work(const Application& app) { return app.unsaved; }

// Runs body as the body of an async function in the page and calls done once: true with the result
// as JSON text, or false with the error's message. The callback lives on the heap, owned by the
// completion lambda, which frees it after the call.
void evaluate(Application& app, std::string body, std::function<void(bool ok, std::string text)> done) {
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      app.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          std::string m = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*f)(false, m);
          return;
        }
        // A returned 3 gives "3", while undefined, as from a body with no return, gives "null".
        char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        (*f)(true, text);
      },
      cb);
}

std::string page_uri(const Application& app) {
  // Empty when there is no view or no page.
  const char* u = app.view ? webkit_web_view_get_uri(app.view) : nullptr;
  return u ? u : "";
}

}  // namespace cv::shell

namespace cv::shell {

std::string window_title(const Application& app) {
  // Empty once the window is gone.
  const char* t = app.window ? gtk_window_get_title(GTK_WINDOW(app.window)) : nullptr;
  return t ? t : "";
}

namespace {

// The event gets its own reference to the window and the pointer as both device and source device,
// then is handled at once and freed.
void send_pointer_event(GdkEvent* ev, GdkWindow* window, GdkDevice* pointer) {
  ev->any.window = GDK_WINDOW(g_object_ref(window));
  ev->any.send_event = TRUE;
  gdk_event_set_device(ev, pointer);
  gdk_event_set_source_device(ev, pointer);
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace

// Replays a press-and-drag with button 1 at points relative to the view: a motion to the first
// point, a press there, a held motion to each further point and a release at the last. Points
// {(10,10),(50,10)} send motion, press, held motion to (50,10) and release there; a single point
// is a click. Nothing is sent without a view, a GDK window or a point.
void drag(Application& app, const std::vector<std::pair<double, double>>& points) {
  if (!app.view || points.empty()) return;
  GtkWidget* view = GTK_WIDGET(app.view);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return;
  double dx = 0, dy = 0;
  // A view without a GDK window of its own draws in its parent's, so its allocation offset is
  // added to every point.
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    dx = a.x;
    dy = a.y;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  // Time stamps start from the monotonic clock in milliseconds and advance 16 ms per event.
  guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  auto move = [&](double x, double y, bool held) {
    GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
    ev->motion.x = x + dx;
    ev->motion.y = y + dy;
    ev->motion.time = time += 16;
    if (held) ev->motion.state = GDK_BUTTON1_MASK;
    send_pointer_event(ev, window, pointer);
  };
  auto button = [&](GdkEventType type, double x, double y) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.x = x + dx;
    ev->button.y = y + dy;
    ev->button.button = 1;
    ev->button.time = time += 16;
    // A release carries the button 1 state, since the button was down just before it.
    if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
    send_pointer_event(ev, window, pointer);
  };
  move(points.front().first, points.front().second, false);
  button(GDK_BUTTON_PRESS, points.front().first, points.front().second);
  for (std::size_t i = 1; i < points.size(); ++i) move(points[i].first, points[i].second, true);
  button(GDK_BUTTON_RELEASE, points.back().first, points.back().second);
}

void click(Application& app, double x, double y) { drag(app, {{x, y}}); }

std::string clipboard_text(Application&) {
  // Waits for the clipboard's owner while the event loop runs; no text gives an empty string.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void set_clipboard_text(Application&, const std::string& text) {
  // The length is passed, so the text need not end at its first null.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

}  // namespace cv::shell
