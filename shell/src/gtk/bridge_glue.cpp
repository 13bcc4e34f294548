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

#include "application.hpp"

namespace cv::shell::detail {

namespace {

// The object the pages find as window.__CV_BRIDGE__: invoke(cmd, args) → Promise of the reply.
// The message channel itself is open to every frame of the page, so each message carries the
// key that only this object holds (it is injected into the top frame alone, in a closure no
// other frame can reach) and the address of the page that sends it.
//
// The window's thread itself converts each message it receives (WebKit's part and ours), which
// takes it tens of milliseconds a megabyte: a longer message goes as pieces of at most
// kPieceLength characters ("cv-piece <key> first|more|last", a line break, the piece), each sent
// once the window has taken the one before, so that the window gets on with its own work between
// them. Messages go in the order the page made its calls: while a message goes in pieces the calls
// made after it wait for it. An answer longer than kPieceLength bytes comes back in pieces the same
// way, each asked for once the one before has come.
constexpr const char* kBridgeScriptKey = "@CV_BRIDGE_KEY@";
constexpr const char* kBridgeScriptPiece = "@CV_BRIDGE_PIECE@";
constexpr std::size_t kPieceLength = 1u << 20;
constexpr std::string_view kPieceMark = "cv-piece ";
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.cv;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const window_channel = handlers.cvwindow;
  const post_window = window_channel ? window_channel.postMessage.bind(window_channel) : null;
  const key = "@CV_BRIDGE_KEY@";
  const piece_length = @CV_BRIDGE_PIECE@;
  const stringify = JSON.stringify;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const code_at = Function.prototype.call.bind(String.prototype.charCodeAt);
  const index_of = Function.prototype.call.bind(String.prototype.indexOf);
  const here = () => window.location.href;
  const is_array = Array.isArray;
  // Resolves once every message handed to send() before has gone (null: none is waiting).
  let gone = null;
  // The window's answer to the message made of `head`, the texts of `texts` and `tail`; a long one
  // sent piece by piece, cut where the texts end and within them (the key is in a head or a tail,
  // never in a list of the page's).
  function send(head, texts, tail) {
    const count = texts.length || 1;
    const text_at = (i) => (i === 0 ? head : "") + (i < texts.length ? texts[i] : "") + (i === count - 1 ? tail : "");
    let total = head.length + tail.length;
    for (let i = 0; i < texts.length; i++) total += texts[i].length;
    const whole_text = () => {
      let text = "";
      for (let i = 0; i < count; i++) text += text_at(i);
      return text;
    };
    if (gone === null && total <= piece_length) return post(whole_text());
    const before = gone || Promise.resolve();
    let sent;
    const answer = new Promise((resolve, reject) => {
      sent = before.then(async () => {
        if (total <= piece_length) return void post(whole_text()).then(resolve, reject);
        let kind = "first";
        for (let i = 0; i < count; i++) {
          const text = text_at(i);
          let at = 0;
          do {
            let end = Math.min(text.length, at + piece_length);
            // A character of two code units stays whole.
            if (end < text.length && (code_at(text, end - 1) & 0xfc00) === 0xd800) end -= 1;
            if (end === text.length && i === count - 1) kind = "last";
            const taken = post("cv-piece " + key + " " + kind + "\n" + slice(text, at, end));
            if (kind === "last") return void taken.then(resolve, reject);
            await taken;
            kind = "more";
            at = end;
          } while (at < text.length);
        }
      }).catch(reject);
    });
    const mine = sent.then(() => {}, () => {});
    gone = mine;
    mine.then(() => { if (gone === mine) gone = null; });
    return answer;
  }
  // The answer's pieces: one that comes in pieces ("cv-piece <number> more|last", a line break,
  // the piece) is asked for piece by piece ("cv-next <key> <number>").
  async function pieces(answer) {
    if (slice(answer, 0, 9) !== "cv-piece ") return [answer];
    const list = [];
    for (;;) {
      const line = index_of(answer, "\n");
      const head = slice(answer, 9, line);
      const space = index_of(head, " ");
      list[list.length] = slice(answer, line + 1);
      if (slice(head, space + 1) === "last") return list;
      answer = await post("cv-next " + key + " " + slice(head, 0, space));
    }
  }
  async function whole(answer) {
    const list = await pieces(answer);
    let text = "";
    for (let i = 0; i < list.length; i++) text += list[i];
    return text;
  }
  const failure = (e) => {
    throw typeof e === "string" ? e : String(e && e.message ? e.message : e);
  };
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ key, frame: here(), cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return send(text, [], "").then(whole).then(
      (answer) => {
        const envelope = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(envelope, "err")) throw envelope.err;
        return envelope.ok;
      },
      failure);
  }
  // As invoke, for a page that writes the arguments' JSON text and reads the answer's itself (a
  // project of tens of megabytes, in slices between its other work): takes the text in pieces and
  // resolves with the answer's pieces. The arguments come first in the message, so that a text
  // which adds members of its own after them changes neither the key, the address nor the command
  // (a repeated member keeps its last value); a text that is not one JSON value makes the message
  // malformed. A piece that ends inside a character of two code units spoils the character.
  function invokePieces(cmd, args) {
    if (!is_array(args)) return Promise.reject("the arguments must be a JSON text in pieces");
    const texts = [];
    for (let i = 0; i < args.length; i++) {
      const text = args[i];
      if (typeof text !== "string") return Promise.reject("the arguments must be a JSON text in pieces");
      texts[i] = text;
    }
    const tail = ",\"key\":" + stringify(key) + ",\"frame\":" + stringify(here()) + ",\"cmd\":" + stringify(String(cmd)) + "}";
    return send("{\"args\":", texts, tail).then(pieces, failure);
  }
  // Tells the window whether the page holds unsaved work; the window then asks before it closes.
  function setUnsaved(flag) {
    if (!post_window) return;
    post_window(stringify({ key, frame: here(), unsaved: flag === true })).catch(() => {});
  }
  Object.defineProperty(window, "__CV_BRIDGE__", {
    value: Object.freeze({ invoke, invokePieces, setUnsaved }), writable: false, enumerable: false, configurable: false,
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
  std::deque<Job> jobs;
  bool scheduled = false;  // a turn of the event loop is asked for
};

Reader g_reader;
WindowLine g_window_line;

// How long the window's line runs in one turn of the event loop before the loop's other work.
constexpr gint64 kWindowSliceUs = 8000;

[[noreturn]] void read_messages() {
  for (;;) {
    Job job;
    {
      std::unique_lock hold(g_reader.lock);
      g_reader.ready.wait(hold, [] { return !g_reader.jobs.empty(); });
      job = std::move(g_reader.jobs.front());
      g_reader.jobs.pop_front();
    }
    job();
  }
}

// Runs `job` on the reader thread after every job handed to it before.
void on_reader(Job job) {
  {
    std::lock_guard hold(g_reader.lock);
    g_reader.jobs.push_back(std::move(job));
    if (!g_reader.started) {
      g_reader.started = true;
      // It lives as long as the process; the process ends without unwinding it.
      std::thread(read_messages).detach();
    }
  }
  g_reader.ready.notify_one();
}

gboolean run_window_line(gpointer) {
  const gint64 until = g_get_monotonic_time() + kWindowSliceUs;
  for (;;) {
    Job job;
    {
      std::lock_guard hold(g_window_line.lock);
      if (g_window_line.jobs.empty()) {
        g_window_line.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(g_window_line.jobs.front());
      g_window_line.jobs.pop_front();
    }
    job();
    job = nullptr;  // what it held goes here, before the next job or the loop's other work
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

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  Object<JSCContext> js;
  std::atomic<bool> answered{false};
};

void return_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  const Object<JSCValue> v(jsc_value_new_string(js, text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

// The answers that go back in pieces, by number, with how far each has gone (the window's thread's
// own).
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
  if (last) g_outgoing.erase(number);
  return piece;
}

void deliver_answer(const PendingReply& pending, std::shared_ptr<const std::string> envelope) {
  if (envelope->size() <= kPieceLength) {
    return_text(pending.reply, pending.js.get(), *envelope);
    return;
  }
  const std::uint64_t number = ++g_last_outgoing;
  g_outgoing[number] = Outgoing{std::move(envelope), 0};
  return_text(pending.reply, pending.js.get(), next_piece(number));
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
    webkit_script_message_reply_return_error_message(p->reply, "the call ended without an answer");
  webkit_script_message_reply_unref(p->reply);
  delete p;
}

ReplyChannel channel_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* raw = new PendingReply;
  raw->reply = webkit_script_message_reply_ref(reply);
  raw->js = add_ref(js);
  // The last owner may be a task thread: the toolkit objects are released on the main thread.
  std::shared_ptr<PendingReply> pending(raw, [](PendingReply* p) { on_window([p] { release_pending(p); }); });
  auto send = [pending](std::string envelope) {
    if (pending->answered.exchange(true)) return;
    auto text = std::make_shared<const std::string>(std::move(envelope));
    on_window([pending, text] { deliver_answer(*pending, text); });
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

// The text of a message as the bridge object sends it, owned. None for a value that is not a
// text, nor one longer than the bridge object's longest message, which is left unread.
using MessageText = std::shared_ptr<const std::string>;
MessageText text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return nullptr;
  const double length = text_length(value);
  if (length < 0 || length > kLongestMessage) return nullptr;
  const Text text(jsc_value_to_string(value));
  return std::make_shared<const std::string>(text ? text.get() : "");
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
// object sends one at a time; a first piece starts a new one (one left open by a page that has
// gone is dropped).
struct Pieces {
  bool open = false;
  std::string text;
};
Pieces g_pieces;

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
    g_pieces.open = true;
    g_pieces.text.assign(piece);
  } else if ((kind == "more" || kind == "last") && g_pieces.open) {
    g_pieces.text.append(piece);
  } else {
    channel.reject("malformed bridge message: a piece out of order");
    return;
  }
  if (kind != "last") {
    channel.resolve("null");
    return;
  }
  const std::string whole = std::move(g_pieces.text);
  g_pieces = Pieces{};
  route_call(app, whole, std::move(channel));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  auto text = uri != nullptr && own_address(uri) ? text_of(value) : nullptr;
  if (text && answer_next_piece(app, *text, reply, jsc_value_get_context(value))) return TRUE;
  ReplyChannel channel = channel_for(reply, jsc_value_get_context(value));
  if (!text) {
    channel.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  on_reader([app, text = std::move(text), channel = std::move(channel)] { take_message(app, *text, channel); });
  return TRUE;
}

// The page's word about unsaved work: {"key", "frame", "unsaved": true or false}, from the bridge
// object of one of our own pages; anything else changes nothing. Read in line with the calls,
// the word then taken on the window's thread.
void read_window_word(Application* app, const std::string& text) {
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
    if (auto text = text_of(value)) on_reader([app, text = std::move(text)] { read_window_word(app, *text); });
  }
  const Object<JSCValue> none(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, none.get());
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
  bridge_script_text.replace(bridge_script_text.find(kBridgeScriptPiece), std::string_view(kBridgeScriptPiece).size(),
                             std::to_string(kPieceLength));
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
  app->bridge.path_rules = app->builder.path_rules;
}

}  // namespace cv::shell::detail
