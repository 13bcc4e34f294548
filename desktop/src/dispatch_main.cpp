// cv-dispatch: runs command calls through the real dispatcher, one real shared state and the
// real runtime, without a window. A test tool and a way to check the system by hand.
//
// Standard input, one call per line: the command name, a TAB and the call's JSON body as the
// interface sends it ({"args": {...}}, or {"path": ...} for document_open); a name alone sends
// no body. Before a line runs, every "$DOC" in its body becomes the most recent document id seen
// in a reply (the "id" of a document reply, or the "backend_doc_id" of the first image layer of a
// project reply). Standard output, one line per call in input order: "ok", a TAB and the reply
// JSON, or "err", a TAB and the rejection as a JSON string. Each call is answered before the
// next line is read.

#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "cv/json.hpp"
#include "lib/invoke.hpp"
#include "state/app_state.hpp"

namespace {

struct Answer {
  bool ok = false;
  std::string text;
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The document id a reply names, if any. A document reply is written with "id" first and carries
// the photo as a large preview, so its id is read off the front; only a project reply (which
// begins with its title) is parsed whole, and chart replies never need parsing.
std::optional<std::string> doc_id_of(const std::string& reply) {
  static constexpr std::string_view kIdKey = "{\"id\":\"";
  if (reply.starts_with(kIdKey)) {
    const std::size_t end = reply.find('"', kIdKey.size());
    const std::string id = end == std::string::npos ? std::string() : reply.substr(kIdKey.size(), end - kIdKey.size());
    if (!id.empty() && id.find('\\') == std::string::npos && reply.find("\"source_preview\":") != std::string::npos) return id;
  } else if (reply.find("\"layers\":") == std::string::npos) {
    return std::nullopt;
  }
  auto v = cv::json::parse(reply);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = *v;
  auto id = o.find("id");
  if (id != o.end() && id->is_string() && o.contains("source_preview")) return id->get<std::string>();
  auto layers = o.find("layers");
  if (layers != o.end() && layers->is_array()) {
    for (const auto& l : *layers) {
      if (!l.is_object()) continue;
      auto kind = l.find("kind");
      auto doc = l.find("backend_doc_id");
      if (kind != l.end() && *kind == "image" && doc != l.end() && doc->is_string()) return doc->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  cv::app::AppState state;
  std::string last_doc;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    cv::app::CallBody body;
    if (tab != std::string::npos) {
      std::string text = line.substr(tab + 1);
      replace_all(text, "$DOC", last_doc);
      auto parsed = cv::json::parse(text);
      if (!parsed) {
        std::cout << "err\t" << cv::json::quote("invalid JSON body: " + parsed.error()) << '\n' << std::flush;
        continue;
      }
      body.value = std::move(parsed).value();
    }

    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto future = promise->get_future();
    cv::app::ReplyChannel reply{
        [promise, answered](std::string json) {
          if (!answered->exchange(true)) promise->set_value(Answer{true, std::move(json)});
        },
        [promise, answered](std::string message) {
          if (!answered->exchange(true)) promise->set_value(Answer{false, std::move(message)});
        }};
    if (!cv::app::invoke_handler(state, name, std::move(body), std::move(reply))) {
      std::cout << "err\t" << cv::json::quote("Command " + name + " not found") << '\n' << std::flush;
      continue;
    }
    Answer a = future.get();
    if (a.ok) {
      if (auto id = doc_id_of(a.text)) last_doc = *id;
      std::cout << "ok\t" << a.text << '\n' << std::flush;
    } else {
      std::cout << "err\t" << cv::json::quote(a.text) << '\n' << std::flush;
    }
  }
  return 0;
}
