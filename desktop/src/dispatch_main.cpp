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
#include <new>
#include <string>

#include "cv/json.hpp"
#include "cv/utf8.hpp"
#include "program/heap.hpp"
#include "program/signals.hpp"
#include "program/invoke.hpp"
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

// The document id a reply names, if any: the "id" of a document reply, or the "backend_doc_id"
// of the first image layer of a project reply. Found in the compact text as the writers lay it
// out (a quotation mark inside a string is always escaped, so the patterns cannot stand inside a
// text), so that a reply of many megabytes is not parsed again here.
std::optional<std::string> doc_id_of(const std::string& reply) {
  auto string_after = [&reply](std::size_t pos) -> std::optional<std::string> {
    const auto end = reply.find('"', pos);
    if (end == std::string::npos) return std::nullopt;
    return reply.substr(pos, end - pos);
  };
  constexpr std::string_view kDocument = "{\"id\":\"";
  if (reply.starts_with(kDocument)) return string_after(kDocument.size());
  constexpr std::string_view kImageLayer = "\"kind\":\"image\",\"backend_doc_id\":\"";
  const auto at = reply.find(kImageLayer);
  if (at != std::string::npos) return string_after(at + kImageLayer.size());
  return std::nullopt;
}

}  // namespace

int main() {
  // As the program does: the heap set for whole images, and a write past a file-size limit fails
  // instead of ending the process.
  cv::app::prepare_heap();
  cv::app::ignore_file_size_signal();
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
      // The call's body is read here, as the window reads the page's message: memory that runs
      // short for it answers the line.
      cv::Result<cv::json::Value, std::string> parsed = cv::json::Value();
      try {
        std::string text = line.substr(tab + 1);
        replace_all(text, "$DOC", last_doc);
        parsed = cv::json::parse(text);
      } catch (const std::bad_alloc&) {
        std::cout << "err\t" << cv::json::quote("out of memory") << '\n' << std::flush;
        continue;
      }
      if (!parsed) {
        std::cout << "err\t" << cv::json::quote("invalid JSON body: " + parsed.error()) << '\n' << std::flush;
        continue;
      }
      body.value = std::move(parsed).value();
    }

    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto future = promise->get_future();
    cv::app::ReplyChannel reply{[promise, answered](std::string json) {
                                  if (!answered->exchange(true)) promise->set_value(Answer{true, std::move(json)});
                                },
                                [promise, answered](std::string message) {
                                  if (!answered->exchange(true)) promise->set_value(Answer{false, std::move(message)});
                                }};
    if (!cv::app::invoke_handler(state, name, std::move(body), std::move(reply))) {
      std::cout << "err\t" << cv::json::quote("Command " + cv::utf8::clipped(name) + " not found") << '\n'
                << std::flush;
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
