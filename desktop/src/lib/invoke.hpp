#pragma once
// The one handler of the interface's named commands. It does not depend on any window toolkit:
// the window shell, the command driver and the tests all call it the same way.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/json.hpp"

namespace cv::app {

struct AppState;

// The means to answer one call exactly once. Either may be called from any thread; the shell
// marshals the answer to its own thread.
struct ReplyChannel {
  // The reply as compact JSON text (a text result is a JSON string).
  std::function<void(std::string reply_json)> resolve;
  // The plain error text that rejects the call (the page receives it as a string).
  std::function<void(std::string message)> reject;
};

// The call's body: a parsed JSON value, or raw bytes.
struct CallBody {
  json::Value value = json::Value::object();
  bool is_bytes = false;
  std::vector<unsigned char> bytes;
};

// Selects the command by its exact name. Returns false for a name outside the command table
// (the caller then answers "Command {} not found"); otherwise the call is answered exactly once:
// before returning for the commands that run at once, from a task for the others.
bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply);

}  // namespace cv::app
