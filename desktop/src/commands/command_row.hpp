#pragma once
// A command's row: its name, where its argument stands, how it runs, its failure when memory runs
// out, its reader and body, and the file it opens or writes. Each family file declares the rows of
// its commands beside their bodies (`<family>_rows()` in its header); the command table is the
// list of the families' rows (program/invoke.cpp), and start-up hands the shell the file rules of
// the same rows (program/shell_dispatcher.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/error.hpp"
#include "cv/files.hpp"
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

// The call's body: a parsed JSON value, or raw bytes, with the file its row names as the window
// checked it (resolved once there; none where no window checks the call).
struct CallBody {
  json::Value value = json::Value::object();
  bool is_bytes = false;
  std::vector<unsigned char> bytes;
  std::shared_ptr<const files::ChosenFile> file;
};

enum class Runs {
  AtOnce,  // answered on the calling thread before the dispatcher returns
  Task,    // one task on the asynchronous runtime; the dispatcher returns at once
};

// When a task's data-parallel pool starts (it is started whole before its first use, and once
// started stays for the process). A task whose pool cannot start answers that it could not start
// a thread.
enum class PoolStart {
  BeforeBody,  // before the body runs; the whole body runs in the pool
  // Begun on a thread of its own as the task starts, while the body reads and decodes its input;
  // the body enters the pool through its call's context (CallContext::in_pool) before its first
  // parallel step, which waits for that start, and runs the steps from there in the pool.
  InBody,
};

// What the dispatcher hands a row's run with each call besides the state.
struct CallContext {
  // Waits for the data-parallel pool's start, then runs `work(context)` inside the pool and
  // answers true; answers false, running nothing, when the pool could not start (the command then
  // answers that it could not start a thread). Memory that runs short for the start throws
  // std::bad_alloc, as any allocation of the command.
  bool (*enter_pool)(void (*work)(void*), void* context) = nullptr;
  // The kind of the failure answered should memory run out or a thread not start from here on:
  // the row's `exhausted` when the call begins, changed by a body whose later work is of another
  // kind (a project's open, once it turns from the file to its images).
  CmdErrorKind* exhausted = nullptr;

  template <class F>
  bool in_pool(F&& f) const {
    return enter_pool([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
  }

  void short_of_resources_as(CmdErrorKind kind) const {
    if (exhausted) *exhausted = kind;
  }

  // The file the row names, as the window checked it (CallBody::file); none where no window
  // checks the call, and the command then resolves the path itself (chosen_file).
  std::shared_ptr<const files::ChosenFile> file;
};

// What a command does with a file: read it, write it, or both.
enum class FileAccess : unsigned char { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

// The value under the row's key is the path itself (document_open's "path").
inline constexpr int kPathIsArgument = -1;

// The file that a command opens or writes, which the window hands it only as the user chose it.
// A file read as a photo stays read-only; a file opened as a project may be saved again; a file
// written may be read back and written again. The widening waits for the command's success.
struct FileRule {
  // kPathIsArgument, or the position of the record's field "path" in its field order (the order
  // a record given as a list follows).
  int field = kPathIsArgument;
  FileAccess needs = FileAccess::None;  // None: the command names no file
  FileAccess grants_on_success = FileAccess::None;
};

// The three uses of a file that commands make, with the path at `field`.
constexpr FileRule reads_photo(int field) { return {field, FileAccess::Read, FileAccess::None}; }
constexpr FileRule opens_project(int field) { return {field, FileAccess::Read, FileAccess::ReadWrite}; }
constexpr FileRule writes_file(int field) { return {field, FileAccess::Write, FileAccess::ReadWrite}; }

struct CommandRow {
  std::string_view name;
  // Where the argument record stands in the call's body: "args", or "path" (document_open's text
  // at the top level); empty for a command that takes none.
  std::string_view key;
  Runs runs;
  // The kind of the failure answered when the command runs out of memory or cannot start a
  // thread ("image: out of memory", "doc: json: could not start a thread", …), instead of the
  // process ending with all unsaved work. The body may change it for its later work
  // (CallContext::exhausted).
  CmdErrorKind exhausted;
  // Decodes the argument record under `key` (a refusal rejects the call with the argument-error
  // frame) and runs the command's body with the state (and the call's context, for a body that
  // takes it), answering the call exactly once. A task command does all of this inside its task.
  void (*run)(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply,
              const CallContext& context);
  // The file the command opens or writes; none for most.
  FileRule file = {};
  PoolStart pool = PoolStart::BeforeBody;
};

// The argument-error frame of every refused call.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key` of the call's body, or the frame's reason why there is none.
Result<const json::Value*, std::string> value_under(const CallBody& body, std::string_view command,
                                                    std::string_view key);

// Resolves the call with the reply, or rejects it with the failure's display text.
void answer_call(CmdResult<std::string> result, const ReplyChannel& reply);

// Decodes the argument record under `key` with `reader`; on failure rejects the call and
// returns nothing.
template <class Reader>
auto decode_args(const CallBody& body, std::string_view command, std::string_view key, Reader reader,
                 const ReplyChannel& reply) -> std::optional<std::decay_t<decltype(*reader(json::Value()))>> {
  using T = std::decay_t<decltype(*reader(json::Value()))>;
  auto v = value_under(body, command, key);
  if (!v) {
    reply.reject(invalid_args(key, command, v.error()));
    return std::nullopt;
  }
  auto r = reader(**v);
  if (!r) {
    reply.reject(invalid_args(key, command, r.error().message));
    return std::nullopt;
  }
  return std::optional<T>(std::move(r).value());
}

// A row's run for a command with an argument record: decode it with `Reader`, then run `Body`
// (with the call's context when it takes one).
template <auto Reader, auto Body>
void decode_and_run(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply,
                    const CallContext& context) {
  // A large request (an image as a list of numbers, a chart's cells) is freed without allocating.
  json::ReleaseOnExit<json::Value> released{body.value};
  auto args = decode_args(body, row.name, row.key, Reader, reply);
  if (!args) return;
  json::release(body.value);  // the request goes before the work
  body = CallBody{};
  if constexpr (std::is_invocable_v<decltype(Body), AppState&, decltype(std::move(*args)), const CallContext&>) {
    answer_call(Body(state, std::move(*args), context), reply);
  } else {
    answer_call(Body(state, std::move(*args)), reply);
  }
}

// A row's run for a command without an argument record.
template <auto Body>
void run_bare(AppState& state, const CommandRow&, CallBody, const ReplyChannel& reply, const CallContext&) {
  answer_call(Body(state), reply);
}

}  // namespace cv::app
