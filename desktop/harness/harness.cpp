// cv-harness: a loopback test harness, never part of the product. It serves the program's
// embedded interface files and its real command dispatcher over HTTP, so that a browser test can
// drive the real interface against the real core in desktop mode (the test injects a bridge
// object that forwards every call to POST /invoke).
//
// Protocol
//   Start:   cv-harness [--dialogs FILE] [--timeout SECONDS] [--ignore-stdin]
//            (the dialog file may also be named by the environment variable CV_HARNESS_DIALOGS)
//   Output:  the first line on standard output is the base address, "http://127.0.0.1:PORT/"
//            (an ephemeral port on the loopback address only).
//   GET <path>        the embedded files exactly as the window's scheme serves them: the path,
//                     then path + ".html", path + "/index.html", then "index.html"; content type
//                     by kind (scripts "text/javascript"); without the window's content-security
//                     policy, which would refuse the script texts that browser tests evaluate in
//                     the page. A request that finds nothing is 404 with "asset not found: <path>".
//   POST /invoke      body {"cmd": <name>, "args": <value, absent: {}>}; always 200 with
//                     {"ok": <reply JSON>} or {"err": "<message>"} — the same routing as the window:
//                     own commands go to the dispatcher (a name it does not know:
//                     "Command <name> not found"); "plugin:" keys pass the access table of the
//                     window "main" ("Command <key> not allowed by ACL") and then the services:
//                     "dialog" (open, save, message) answers from the scripted answers, "shell"
//                     (open) records the call and answers null for http, https, mailto and tel
//                     addresses, "fs" offers no command ("Command <key> not found").
//                     A body that is not such an object is 400.
//   POST /dialogs     body {"open": [..], "save": [..], "message": [..]}: replaces the scripted
//                     answers (the same form as the dialog file). Each list is used in order, one
//                     answer per call; an exhausted or absent list answers null for open and save
//                     (a cancel) and the first button's result for message. Answers 200 {"ok":null}.
//   GET /calls        200 with the list of service calls received so far, oldest first:
//                     [{"cmd": "plugin:dialog|save", "args": {...}}, ...].
//   Requests whose Host is not 127.0.0.1:PORT or localhost:PORT are refused with 403.
//   Every response closes its connection.
//   End:     after --timeout seconds (default 600), or when standard input reaches its end
//            (unless --ignore-stdin); exit status 0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cv/config/app_config.hpp"
#include "cv/json.hpp"
#include "cv/shell/bridge.hpp"
#include "program/heap.hpp"
#include "program/signals.hpp"
#include "program/shell_dispatcher.hpp"
#include "state/app_state.hpp"

namespace {

constexpr std::size_t kMaxBody = 512u * 1024u * 1024u;

struct Scripted {
  std::mutex lock;
  std::map<std::string, std::deque<cv::json::Value>> answers;
  std::vector<cv::json::Value> calls;
};

Scripted g_script;
int g_port = 0;

std::optional<std::string> load_answers(const cv::json::Value& v) {
  if (!v.is_object()) return "dialog answers must be an object";
  std::map<std::string, std::deque<cv::json::Value>> next;
  for (const char* key : {"open", "save", "message"}) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_array()) return std::string("dialog answers for `") + key + "` must be a list";
    next[key] = std::deque<cv::json::Value>(it->begin(), it->end());
  }
  std::lock_guard<std::mutex> g(g_script.lock);
  g_script.answers = std::move(next);
  return std::nullopt;
}

void record_call(std::string_view cmd, const cv::json::Value& args) {
  cv::json::Value c = cv::json::Value::object();
  c["cmd"] = std::string(cmd);
  c["args"] = args;
  std::lock_guard<std::mutex> g(g_script.lock);
  g_script.calls.push_back(std::move(c));
}

std::optional<cv::json::Value> next_answer(const std::string& command) {
  std::lock_guard<std::mutex> g(g_script.lock);
  auto& q = g_script.answers[command];
  if (q.empty()) return std::nullopt;
  cv::json::Value v = std::move(q.front());
  q.pop_front();
  return v;
}

cv::shell::ServiceHandler scripted_dialogs() {
  return [](std::string_view command, const cv::json::Value& args, const cv::config::Granted&,
            cv::shell::ReplyChannel reply) {
    if (command != "open" && command != "save" && command != "message") return false;
    record_call("plugin:dialog|" + std::string(command), args);
    if (command == "message") {
      auto o = cv::shell::read_message_dialog_options(args);
      if (!o) {
        reply.reject(o.error());
        return true;
      }
      auto a = next_answer("message");
      reply.resolve(a ? a->dump() : cv::json::quote(o->buttons.front().result));
      return true;
    }
    auto o = cv::shell::read_file_dialog_options(args);
    if (!o) {
      reply.reject(o.error());
      return true;
    }
    auto a = next_answer(std::string(command));
    reply.resolve(a ? a->dump() : "null");
    return true;
  };
}

cv::shell::ServiceHandler recorded_links() {
  return [](std::string_view command, const cv::json::Value& args, const cv::config::Granted&,
            cv::shell::ReplyChannel reply) {
    if (command != "open") return false;
    record_call("plugin:shell|open", args);
    auto a = cv::shell::read_open_address(args);
    if (!a) reply.reject(a.error());
    else reply.resolve("null");
    return true;
  };
}

struct Harness {
  cv::config::AppContext context;
  cv::app::AppState state;
  cv::shell::Bridge bridge;
  std::mutex dispatch_lock;  // calls are delivered one at a time, as on the window's main thread
};

Harness* g_harness = nullptr;

// Waits for the one answer of a call.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string envelope;
};

std::string invoke(const std::string& body, int& status) {
  auto message = cv::shell::parse_message(body);
  if (!message) {
    status = 400;
    return message.error();
  }
  auto w = std::make_shared<Waiter>();
  auto answer = [w](std::string envelope) {
    std::lock_guard<std::mutex> g(w->m);
    if (w->done) return;
    w->done = true;
    w->envelope = std::move(envelope);
    w->cv.notify_all();
  };
  cv::shell::ReplyChannel reply{[answer](std::string json) { answer(cv::shell::ok_envelope(json)); },
                                [answer](std::string msg) { answer(cv::shell::err_envelope(msg)); }};
  cv::config::CallOrigin origin{"main", "main", cv::config::ExecutionContext::Local};
  {
    std::lock_guard<std::mutex> g(g_harness->dispatch_lock);
    cv::shell::dispatch(g_harness->bridge, message->cmd, std::move(message->args), origin, std::move(reply));
  }
  std::unique_lock<std::mutex> lk(w->m);
  w->cv.wait(lk, [&] { return w->done; });
  status = 200;
  return w->envelope;
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void respond(int fd, int status, const std::string& type, const void* body, std::size_t size, bool head = false) {
  const char* reason = status == 200   ? "OK"
                       : status == 400 ? "Bad Request"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                       : status == 413 ? "Payload Too Large"
                                       : "Error";
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + std::to_string(size) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (send_all(fd, h.data(), h.size()) && !head && size > 0) send_all(fd, static_cast<const char*>(body), size);
}

void respond_text(int fd, int status, const std::string& type, const std::string& text) {
  respond(fd, status, type, text.data(), text.size());
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void serve_connection(int fd) {
  std::string buf;
  char chunk[65536];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0 || buf.size() > 65536) {
      ::close(fd);
      return;
    }
    buf.append(chunk, static_cast<std::size_t>(k));
    header_end = buf.find("\r\n\r\n");
  }
  std::string head = buf.substr(0, header_end);
  std::string body = buf.substr(header_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::string method = request_line.substr(0, request_line.find(' '));
  std::size_t t1 = request_line.find(' ');
  std::size_t t2 = request_line.find(' ', t1 + 1);
  std::string target = t1 == std::string::npos ? "/" : request_line.substr(t1 + 1, t2 - t1 - 1);
  std::size_t content_length = 0;
  std::string host;
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
    if (name == "host") host = value;
  }
  const std::string port = std::to_string(g_port);
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    respond_text(fd, 403, "text/plain; charset=utf-8", "unexpected host");
    ::close(fd);
    return;
  }
  if (content_length > kMaxBody) {
    respond_text(fd, 413, "text/plain; charset=utf-8", "body too large");
    ::close(fd);
    return;
  }
  while (body.size() < content_length) {
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ::close(fd);
      return;
    }
    body.append(chunk, static_cast<std::size_t>(k));
  }
  body.resize(content_length);
  std::string path = cv::config::request_path_of(target);

  if (method == "POST" && path == "/invoke") {
    int status = 200;
    std::string out = invoke(body, status);
    respond_text(fd, status, status == 200 ? "application/json" : "text/plain; charset=utf-8", out);
  } else if (method == "POST" && path == "/dialogs") {
    auto v = cv::json::parse(body);
    std::optional<std::string> problem = v ? load_answers(*v) : std::optional<std::string>(v.error());
    if (problem) respond_text(fd, 400, "text/plain; charset=utf-8", *problem);
    else respond_text(fd, 200, "application/json", "{\"ok\":null}");
  } else if (method == "GET" && path == "/calls") {
    std::string out;
    {
      std::lock_guard<std::mutex> g(g_script.lock);
      out = cv::json::Value(g_script.calls).dump();
    }
    respond_text(fd, 200, "application/json", out);
  } else if (method == "GET" || method == "HEAD") {
    auto served = cv::config::serve(g_harness->context.assets, path);
    if (served) respond(fd, 200, served->content_type, served->bytes.data(), served->bytes.size(), method == "HEAD");
    else respond_text(fd, 404, "text/plain; charset=utf-8", served.error());
  } else {
    respond_text(fd, 405, "text/plain; charset=utf-8", "method not allowed");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: the heap set for whole images, and a write past a file-size limit fails
  // instead of ending the process.
  cv::app::prepare_heap();
  cv::app::ignore_file_size_signal();
  long timeout = 600;
  bool watch_stdin = true;
  std::string dialogs;
  if (const char* env = std::getenv("CV_HARNESS_DIALOGS")) dialogs = env;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dialogs" && i + 1 < argc) dialogs = argv[++i];
    else if (a == "--timeout" && i + 1 < argc) timeout = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--ignore-stdin") watch_stdin = false;
    else {
      std::fprintf(stderr, "usage: cv-harness [--dialogs FILE] [--timeout SECONDS] [--ignore-stdin]\n");
      return 2;
    }
  }
  if (timeout <= 0) timeout = 600;
  if (!dialogs.empty()) {
    std::ifstream in(dialogs, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto v = cv::json::parse(text);
    std::optional<std::string> problem = !in.good() && text.empty()
                                             ? std::optional<std::string>("cannot read " + dialogs)
                                         : v ? load_answers(*v)
                                             : std::optional<std::string>(v.error());
    if (problem) {
      std::fprintf(stderr, "cv-harness: dialog answers: %s\n", problem->c_str());
      return 2;
    }
  }

  auto context = cv::config::generated_context(cv::config::embedded_interface_index());
  if (!context) {
    std::fprintf(stderr, "cv-harness: %s\n", context.error().c_str());
    return 1;
  }
  g_harness = new Harness();
  g_harness->context = std::move(context).value();
  g_harness->bridge.access = &g_harness->context.access;
  g_harness->bridge.services["dialog"] = scripted_dialogs();
  g_harness->bridge.services["fs"] = [](std::string_view, const cv::json::Value&, const cv::config::Granted&,
                                        cv::shell::ReplyChannel) { return false; };
  g_harness->bridge.services["shell"] = recorded_links();
  auto own = cv::app::shell_dispatcher(g_harness->state);
  g_harness->bridge.commands = std::move(own.handler);
  g_harness->bridge.path_rules = std::move(own.path_rules);

  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    std::perror("cv-harness: socket");
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 64) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("cv-harness: listen");
    return 1;
  }
  g_port = ntohs(addr.sin_port);
  std::printf("http://127.0.0.1:%d/\n", g_port);
  std::fflush(stdout);

  std::thread([timeout] {
    std::this_thread::sleep_for(std::chrono::seconds(timeout));
    std::_Exit(0);
  }).detach();
  if (watch_stdin) {
    std::thread([] {
      char c[4096];
      while (true) {
        ssize_t k = ::read(0, c, sizeof c);
        if (k == 0 || (k < 0 && errno != EINTR)) std::_Exit(0);
      }
    }).detach();
  }
  while (true) {
    int fd = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      std::perror("cv-harness: accept");
      return 1;
    }
    std::thread(serve_connection, fd).detach();
  }
}
