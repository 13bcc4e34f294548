// The bridge's glue to the web view: the bridge object the pages find, the message channel that
// carries their calls to the bridge's routing and the answers back, the channel for the page's
// word about unsaved work, and the routing table from the registered services.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application.hpp"

namespace cv::shell::detail {

extern const char kPageBridgeScript[];

namespace {

// The object the pages find as window.__CV_BRIDGE__ (web/src/bridge/pageBridge.js, embedded at
// build time), injected into the top frame alone with the key of this process.
//
// The window's thread itself converts each message it receives (WebKit's part and ours; the
// message channel carries texts alone, and the toolkit's values may be read only on the thread
// that owns them), which takes it milliseconds a megabyte: a longer message goes as pieces of at
// most kPieceLength characters ("cv-piece <key> first|more|last", a line break, the piece), each
// as full as it may be and sent once the window has taken the one before, so that the window gets
// on with its own work between them. Messages go in the order the page made its calls: while a
// message goes in pieces the calls made after it wait for it. An answer longer than kPieceLength
// bytes comes back in pieces the same way, each asked for once the one before has come.
constexpr const char* kBridgeScriptKey = "@CV_BRIDGE_KEY@";
constexpr const char* kBridgeScriptPiece = "@CV_BRIDGE_PIECE@";
constexpr std::size_t kPieceLength = 1u << 20;
constexpr std::string_view kPieceMark = "cv-piece ";
const char* const kBridgeScript = kPageBridgeScript;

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
// The two lines of work around the window's thread
//
// The window's thread only takes a message off the page's channel and hands it on: a message may
// be a project of tens of megabytes or one of thousands sent at once, and reading, checking and
// routing it there would hold the window (no repaint, no input) for seconds. The reader thread
// takes the messages one at a time in the order the page sent them, so that each call's paths are
// checked against the choices that the page's earlier calls brought about (a dialog's answer, a
// command's success, both granted before the page hears of them); the program's own commands are
// routed there (the palettes and the materials report answered there, the others started as
// tasks), the shell's services (dialogs, links: the toolkit's) back on the window's thread.
// What must run on the window's thread (answers, services, the page's word about unsaved work)
// waits in one line of its own, taken a few milliseconds at a time, so that a burst of answers
// never holds the window either.

using Job = std::function<void()>;

struct Reader {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool started = false;
};

struct WindowLine {
  std::mutex lock;
  std::vector<Job> jobs;   // handed in from any thread
  bool scheduled = false;  // a turn of the event loop is asked for
};
// The jobs the window's thread has taken in and not yet run (its own).
std::deque<Job> g_window_jobs;

Reader g_reader;
WindowLine g_window_line;
// A thread of its own that lets go of what the window's thread is done with (below), never
// behind the reader's calls.
Reader g_letting_go;

// How long the window's line runs in one turn of the event loop before the loop's other work.
constexpr gint64 kWindowSliceUs = 8000;

[[noreturn]] void run_line(Reader* line) {
  for (;;) {
    Job job;
    {
      std::unique_lock hold(line->lock);
      line->ready.wait(hold, [line] { return !line->jobs.empty(); });
      job = std::move(line->jobs.front());
      line->jobs.pop_front();
    }
    job();
  }
}

void hand_to(Reader& line, Job job) {
  {
    std::lock_guard hold(line.lock);
    line.jobs.push_back(std::move(job));
    if (!line.started) {
      line.started = true;
      // It lives as long as the process; the process ends without unwinding it.
      std::thread(run_line, &line).detach();
    }
  }
  line.ready.notify_one();
}

// Runs `job` on the reader thread after every job handed to it before.
void on_reader(Job job) { hand_to(g_reader, std::move(job)); }

// The window's thread lets go of nothing that another thread made: what those threads hand it (the
// jobs, their answers' texts, the list they came in) goes to a thread of its own once done with. Otherwise it would
// take that thread's heap's lock to free it, and the other thread may hold that lock for a long while (putting millions
// of freed blocks together after a large command) or be waiting for a processor with it.
template <class T>
void let_go_elsewhere(T held) {
  hand_to(g_letting_go, [held = std::make_shared<T>(std::move(held))] {});
}

gboolean run_window_line(gpointer) {
  const gint64 until = g_get_monotonic_time() + kWindowSliceUs;
  for (;;) {
    if (g_window_jobs.empty()) {
      std::vector<Job> handed;
      {
        std::lock_guard hold(g_window_line.lock);
        if (g_window_line.jobs.empty()) {
          g_window_line.scheduled = false;
          return G_SOURCE_REMOVE;
        }
        handed.swap(g_window_line.jobs);
      }
      for (Job& job : handed) g_window_jobs.push_back(std::move(job));
      let_go_elsewhere(std::move(handed));
    }
    Job job = std::move(g_window_jobs.front());
    g_window_jobs.pop_front();
    job();
    let_go_elsewhere(std::move(job));  // what it held goes now, before the next job
    if (g_get_monotonic_time() >= until) return G_SOURCE_CONTINUE;
  }
}

// Runs `job` on the window's thread after every job handed to it before (from any thread).
void on_window(Job job) {
  std::lock_guard hold(g_window_line.lock);
  g_window_line.jobs.push_back(std::move(job));
  if (!g_window_line.scheduled) {
    g_window_line.scheduled = true;
    g_idle_add(run_window_line, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Replies: answered once, always on the main thread

// The page the window shows: a new number each time a document is committed in its top frame.
// The calls of a page that has gone, and the answers still on their way to it, are let go (the
// window's thread's own).
std::uint64_t g_page = 0;

struct PendingReply {
  Reply reply;
  Object<JSCContext> js;
  std::uint64_t page = 0;  // the page that made the call
  std::atomic<bool> answered{false};
};

void return_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  const Object<JSCValue> v(jsc_value_new_string(js, text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

// The answers that go back in pieces, by number, with how far each has gone and the page they are
// for (the window's thread's own).
struct Outgoing {
  std::shared_ptr<const std::string> text;
  std::size_t at = 0;
};
std::map<std::uint64_t, Outgoing> g_outgoing;
std::uint64_t g_last_outgoing = 0;

// The next piece of an answer that goes in pieces: at most kPieceLength bytes, ending where a
// character does; the answer is let go with its last piece.
std::string next_piece(std::uint64_t number) {
  Outgoing& out = g_outgoing.at(number);
  const std::string& text = *out.text;
  std::size_t end = std::min(text.size(), out.at + kPieceLength);
  while (end < text.size() && end > out.at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  const bool last = end == text.size();
  std::string piece = std::string(kPieceMark) + std::to_string(number) + (last ? " last\n" : " more\n");
  piece.append(text, out.at, end - out.at);
  out.at = end;
  if (last) {
    let_go_elsewhere(std::move(out.text));
    g_outgoing.erase(number);
  }
  return piece;
}

void deliver_answer(const PendingReply& pending, std::shared_ptr<const std::string> envelope) {
  if (envelope->size() <= kPieceLength) {
    return_text(pending.reply.get(), pending.js.get(), *envelope);
  } else if (pending.page != g_page) {
    // Its page has gone: nobody will ask for the pieces.
    webkit_script_message_reply_return_error_message(pending.reply.get(), "the page that made the call has gone");
  } else {
    const std::uint64_t number = ++g_last_outgoing;
    g_outgoing[number] = Outgoing{envelope, 0};
    return_text(pending.reply.get(), pending.js.get(), next_piece(number));
  }
  let_go_elsewhere(std::move(envelope));
}

// The page's request for the next piece of an answer ("cv-next <key> <number>"), answered at once;
// false for a message that is no such request.
bool answer_next_piece(const Application* app, std::string_view text, WebKitScriptMessageReply* reply, JSCContext* js) {
  constexpr std::string_view kNext = "cv-next ";
  if (!text.starts_with(kNext)) return false;
  text.remove_prefix(kNext.size());
  const auto space = text.find(' ');
  std::uint64_t number = 0;
  const std::string_view digits = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (space == std::string_view::npos || text.substr(0, space) != app->bridge_key || failed != std::errc() ||
      end != digits.data() + digits.size() || !g_outgoing.contains(number))
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the application's own pages");
  else return_text(reply, js, next_piece(number));
  return true;
}

void release_pending(PendingReply* p) {
  if (!p->answered.load())
    webkit_script_message_reply_return_error_message(p->reply.get(), "the call ended without an answer");
  delete p;
}

ReplyChannel channel_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* raw = new PendingReply;
  raw->reply = Reply(webkit_script_message_reply_ref(reply));
  raw->js = add_ref(js);
  raw->page = g_page;
  // The last owner may be a task thread: the toolkit objects are released on the main thread.
  std::shared_ptr<PendingReply> pending(raw, [](PendingReply* p) { on_window([p] { release_pending(p); }); });
  auto send = [pending](std::string envelope) {
    if (pending->answered.exchange(true)) return;
    auto text = std::make_shared<const std::string>(std::move(envelope));
    on_window([pending, text]() mutable { deliver_answer(*pending, std::move(text)); });
  };
  return ReplyChannel{[send](std::string json) { send(ok_envelope(json)); },
                      [send](std::string message) { send(err_envelope(message)); }};
}

// The length of a text of the page's in UTF-16 code units, asked of JavaScript itself (the
// toolkit's API only has the text converted whole), through a function made once in the
// messages' context.
double text_length(JSCValue* text) {
  // Kept for the process's life (never destroyed, so never let go after the toolkit has gone).
  struct Made {
    Object<JSCContext> in;
    Object<JSCValue> length;
  };
  static Made& made = *new Made;
  JSCContext* js = jsc_value_get_context(text);
  if (js != made.in.get()) {
    made.length.reset();
    made.in = add_ref(js);
    made.length.reset(jsc_context_evaluate(js, "(function (text) { return text.length; })", -1));
  }
  const Object<JSCValue> n(jsc_value_function_call(made.length.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
  return n && jsc_value_is_number(n.get()) ? jsc_value_to_double(n.get()) : -1;
}

// The longest message the bridge object sends: a piece with its first line.
constexpr double kLongestMessage = static_cast<double>(kPieceLength) + 256;

// The text of a message as the bridge object sends it, in UTF-8: converted once, into memory of
// its own that the reader thread reads and lets go (the window's thread neither copies nor frees
// it). None for a value that is not a text, nor one longer than the bridge object's longest
// message, which is left unread.
struct MessageText {
  Bytes bytes;
  MessageText() = default;
  explicit MessageText(GBytes* b) : bytes(b) {}
  explicit operator bool() const { return static_cast<bool>(bytes); }
  std::string_view view() const {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return data == nullptr ? std::string_view() : std::string_view(data, size);
  }
};
MessageText text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  const double length = text_length(value);
  if (length < 0 || length > kLongestMessage) return {};
  return MessageText(jsc_value_to_string_as_bytes(value));
}

// On the reader thread: reads and checks one call and routes it, a service's back on the window's
// thread (the message itself is let go on the reader thread again).
void route_call(Application* app, std::string_view text, ReplyChannel channel) {
  auto message = parse_message(text);
  if (!message) {
    channel.reject(message.error());
    return;
  }
  // Only the bridge object knows the key: a frame that posts to the channel itself is refused,
  // as is a message sent from a page that is not ours.
  if (message->key != app->bridge_key || !own_address(message->frame)) {
    channel.reject("calls are accepted only from the application's own pages");
    return;
  }
  config::CallOrigin origin{app->window_label, app->window_label, config::ExecutionContext::Local};
  if (!config::is_service_key(message->cmd)) {
    dispatch(app->bridge, message->cmd, std::move(message->args), origin, std::move(channel));
    return;
  }
  auto call = std::make_shared<Message>(std::move(*message));
  on_window([app, call, origin, channel]() mutable {
    dispatch_service(app->bridge, call->cmd, call->args, origin, std::move(channel));
    on_reader([call = std::move(call)] {});
  });
}

// The long message being put together from its pieces (the reader thread's own). The bridge
// object sends one at a time. It is let go, with its memory, when the next one starts, when its
// page goes, and when it grows longer than any call can use (refused then, as it arrives).
struct Pieces {
  bool open = false;
  std::string text;
};
Pieces g_pieces;

void drop_pieces() {
  g_pieces.open = false;
  std::string().swap(g_pieces.text);
}

// The refusal of a message longer than `longest` bytes.
std::string too_long(std::size_t longest) {
  return "malformed bridge message: longer than any call can use (the limit is " + std::to_string(longest >> 20) +
         " MiB)";
}

// On the reader thread: a message of the bridge object's, or a piece of one (answered once taken,
// the whole message routed with the last).
void take_message(Application* app, std::string_view text, ReplyChannel channel) {
  if (!text.starts_with(kPieceMark)) {
    route_call(app, text, std::move(channel));
    return;
  }
  text.remove_prefix(kPieceMark.size());
  const auto line = text.find('\n');
  const std::string_view head = text.substr(0, line);
  const auto space = head.find(' ');
  if (line == std::string_view::npos || space == std::string_view::npos || head.substr(0, space) != app->bridge_key) {
    channel.reject("calls are accepted only from the application's own pages");
    return;
  }
  const std::string_view kind = head.substr(space + 1), piece = text.substr(line + 1);
  if (kind == "first") {
    drop_pieces();
    g_pieces.open = true;
  } else if ((kind != "more" && kind != "last") || !g_pieces.open) {
    channel.reject("malformed bridge message: a piece out of order");
    return;
  }
  const std::size_t longest = app->longest_message;
  if (longest != 0 && piece.size() > longest - g_pieces.text.size()) {
    drop_pieces();
    channel.reject(too_long(longest));
    return;
  }
  g_pieces.text.append(piece);
  if (kind != "last") {
    channel.resolve("null");
    return;
  }
  const std::string whole = std::move(g_pieces.text);
  drop_pieces();
  route_call(app, whole, std::move(channel));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  ++app->messages_taken;
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  auto text = uri != nullptr && own_address(uri) ? text_of(value) : MessageText();
  if (text && answer_next_piece(app, text.view(), reply, jsc_value_get_context(value))) return TRUE;
  ReplyChannel channel = channel_for(reply, jsc_value_get_context(value));
  if (!text) {
    channel.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  on_reader([app, text = std::make_shared<MessageText>(std::move(text)), channel = std::move(channel)] {
    take_message(app, text->view(), channel);
  });
  return TRUE;
}

// The page's word about unsaved work: {"key", "frame", "unsaved": true or false}, from the bridge
// object of one of our own pages; anything else changes nothing. Read in line with the calls,
// the word then taken on the window's thread.
void read_window_word(Application* app, std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return;
  auto key = v->find("key");
  auto frame = v->find("frame");
  auto unsaved = v->find("unsaved");
  if (key != v->end() && key->is_string() && key->get<std::string>() == app->bridge_key && frame != v->end() &&
      frame->is_string() && own_address(frame->get<std::string>()) && unsaved != v->end() && unsaved->is_boolean())
    on_window([app, flag = unsaved->get<bool>()] { app->unsaved = flag; });
}

gboolean on_window_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  if (uri != nullptr && own_address(uri)) {
    if (auto text = text_of(value))
      on_reader([app, text = std::make_shared<MessageText>(std::move(text))] { read_window_word(app, text->view()); });
  }
  const Object<JSCValue> none(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, none.get());
  return TRUE;
}

}  // namespace

namespace {

// The page has gone, and with it its call in pieces and the answers that waited for it to ask for
// their pieces.
void page_gone() {
  ++g_page;
  for (auto& [number, out] : g_outgoing) let_go_elsewhere(std::move(out.text));
  g_outgoing.clear();
  on_reader(drop_pieces);
}

}  // namespace

void on_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) page_gone();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { page_gone(); }

std::size_t answers_waiting() { return g_outgoing.size(); }

std::size_t pieces_held() { return g_pieces.text.capacity(); }

// A new user content manager with the bridge object's script (a fresh key each process), a
// test's own script after it, and the two message channels "cv" (calls) and "cvwindow".
void create_content_manager(Application* app) {
  app->content = webkit_user_content_manager_new();
  app->bridge_key = new_bridge_key();
  std::string bridge_script_text = kBridgeScript;
  bridge_script_text.replace(bridge_script_text.find(kBridgeScriptKey), std::string_view(kBridgeScriptKey).size(),
                             app->bridge_key);
  bridge_script_text.replace(bridge_script_text.find(kBridgeScriptPiece), std::string_view(kBridgeScriptPiece).size(),
                             std::to_string(kPieceLength));
  const UserScript bridge_script(webkit_user_script_new(bridge_script_text.c_str(),
                                                        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(app->content, bridge_script.get());
  if (!app->hooks.user_script.empty()) {
    const UserScript extra(webkit_user_script_new(app->hooks.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(app->content, extra.get());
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
      app->bridge.services["shell"] = link_service(app);
    } else {
      // A registered service without commands of its own ("fs"): every call that passes the
      // access table is answered "Command {} not found".
      app->bridge.services[name] = [](std::string_view, const json::Value&, const config::Granted&, ReplyChannel) {
        return false;
      };
    }
  }
  app->bridge.commands = app->builder.commands;
  app->longest_message = app->hooks.longest_message != 0 ? app->hooks.longest_message : app->builder.longest_message;
  app->bridge.path_rules = app->builder.path_rules;
}

}  // namespace cv::shell::detail
