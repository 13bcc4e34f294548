#pragma once
// The one handler of the interface's named commands. It does not depend on any window toolkit:
// the window shell, the command driver and the tests all call it the same way.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.hpp"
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

// The command table: one row per command of the core.
enum class Runs {
  AtOnce,  // answered on the calling thread before the dispatcher returns
  Task,    // one task on the asynchronous runtime; the dispatcher returns at once
};

struct CommandRow {
  std::string_view name;
  // Where the argument record stands in the call's body: "args", or "path" (document_open's text
  // at the top level); empty for a command that takes none.
  std::string_view key;
  Runs runs;
  // The kind of the failure answered when the command runs out of memory ("image: out of
  // memory", "doc: json: out of memory", …), instead of the process ending with all unsaved work.
  CmdErrorKind exhausted;
  // Decodes the argument record under `key` (a refusal rejects the call with the argument-error
  // frame) and runs the command's body with the state, answering the call exactly once. A task
  // command does all of this inside its task.
  void (*run)(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply);
};

std::span<const CommandRow> command_table();

// Selects the command by its exact name. Returns false for a name outside the command table
// (the caller then answers "Command {} not found"); otherwise the call is answered exactly once:
// before returning for the commands that run at once, from a task for the others.
bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply);

}  // namespace cv::app
