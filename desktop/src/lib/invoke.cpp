#include "lib/invoke.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "commands/commands.hpp"
#include "lib/runtime.hpp"

namespace cv::app {

namespace {

// The argument-error frame of every refused call.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The value under `key` of the call's body, or the frame's reason why there is none.
Result<const json::Value*, std::string> value_under(const CallBody& body, std::string_view command,
                                                    std::string_view key) {
  if (body.is_bytes) {
    return err("command " + std::string(command) + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  }
  if (body.value.is_object()) {
    auto it = body.value.find(std::string(key));
    if (it != body.value.end()) return &*it;
  }
  return err("command " + std::string(command) + " missing required key " + std::string(key));
}

// Decodes the argument record under `key` with `reader`; on failure rejects the call and
// returns nothing.
template <class Reader>
auto decode(const CallBody& body, std::string_view command, std::string_view key, Reader reader,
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

// The reply text is handed on, not copied: it holds a whole image as base64 or a chart's cells.
void answer(CmdResult<std::string> result, const ReplyChannel& reply) {
  if (result) {
    reply.resolve(std::move(result).value());
  } else {
    reply.reject(display(result.error()));
  }
}

// A row's run for a command with an argument record: decode it with `Reader`, then run `Body`.
template <auto Reader, auto Body>
void decode_and_run(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply) {
  // A large request (an image as a list of numbers, a chart's cells) is freed without allocating.
  json::ReleaseOnExit<json::Value> released{body.value};
  auto args = decode(body, row.name, row.key, Reader, reply);
  if (!args) return;
  json::release(body.value);  // the request goes before the work
  body = CallBody{};
  answer(Body(state, std::move(*args)), reply);
}

// A row's run for a command without an argument record.
template <auto Body>
void run_bare(AppState& state, const CommandRow&, CallBody, const ReplyChannel& reply) {
  answer(Body(state), reply);
}

// The catalogue commands take no state and cannot fail.
CmdResult<std::string> dmc_palette_body(AppState&) { return dmc_palette(); }
CmdResult<std::string> palette_for_brand_body(AppState&, PaletteForBrandArgs args) { return palette_for_brand(args); }

constexpr CommandRow kCommands[] = {
    {"dmc_palette", "", Runs::AtOnce, CmdErrorKind::InvalidRequest, run_bare<dmc_palette_body>},
    {"palette_for_brand", "args", Runs::AtOnce, CmdErrorKind::InvalidRequest,
     decode_and_run<read_palette_for_brand_args, palette_for_brand_body>},
    {"materials_calculate", "args", Runs::AtOnce, CmdErrorKind::InvalidRequest,
     decode_and_run<read_materials_calc_args, materials_calculate>},
    {"thread_equivalents", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_thread_equivalents_args, thread_equivalents>},
    {"image_import", "args", Runs::Task, CmdErrorKind::Image, decode_and_run<read_image_import_args, image_import>},
    {"image_import_path", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_image_import_path_args, image_import_path>},
    {"image_transform", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_image_transform_args, image_transform>},
    {"pattern_generate", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_pattern_generate_args, pattern_generate>},
    {"pattern_recolor", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_pattern_recolor_args, pattern_recolor>},
    {"pattern_set_symbol", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_pattern_set_symbol_args, pattern_set_symbol>},
    {"document_new", "", Runs::Task, CmdErrorKind::InvalidRequest, run_bare<document_new>},
    {"document_open", "path", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_document_open_path, document_open>},
    {"document_save", "args", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_document_save_args, document_save>},
    {"project_open", "args", Runs::Task, CmdErrorKind::Image, decode_and_run<read_project_open_args, project_open>},
    {"project_save", "args", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_project_save_args, project_save>},
    {"export_pdf", "args", Runs::Task, CmdErrorKind::Pdf, decode_and_run<read_export_pdf_args, export_pdf>},
};

// Memory kept in reserve for the moment an allocation fails: the destructors that run while the
// failure unwinds may need memory themselves (a JSON document's destructor allocates a list of its
// members), and one that cannot get it would end the process. The first failure hands the reserve
// back to the system and fails as usual; the reserve is taken again once the call is answered.
constexpr std::size_t kMemoryReserve = 128u << 20;
std::atomic<void*> g_reserve{nullptr};

void on_memory_short() {
  if (void* kept = g_reserve.exchange(nullptr)) std::free(kept);
  throw std::bad_alloc();
}

void keep_reserve() {
  if (g_reserve.load() != nullptr) return;
  void* kept = std::malloc(kMemoryReserve);  // address space only: its pages are never touched
  void* none = nullptr;
  if (kept != nullptr && !g_reserve.compare_exchange_strong(none, kept)) std::free(kept);
}

// The answer of a command that ran out of memory, in the row's kind of failure.
std::string exhausted_text(const CommandRow& row) {
  const char* text = row.exhausted == CmdErrorKind::Pdf   ? "pdf error: out of memory"
                     : row.exhausted == CmdErrorKind::Doc ? "json: out of memory"
                                                          : "out of memory";
  return display(CmdError{row.exhausted, text});
}

// Runs the row; an allocation that fails anywhere in the command answers the call with the
// row's kind of failure instead of ending the process with all unsaved work. So does a task
// whose data-parallel pool cannot start (it is started whole before a command may use it).
void run_row(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply) {
  bool exhausted = false;
  try {
    if (row.runs == Runs::Task && !runtime::start_parallel_pool()) {
      exhausted = true;
    } else {
      row.run(state, row, std::move(body), reply);
    }
  } catch (const std::bad_alloc&) {
    exhausted = true;
  } catch (const std::length_error&) {  // a size beyond what a container can hold
    exhausted = true;
  }
  // The reserve may also have gone to a failure that the command handled itself (a decode that
  // found no memory for its pixels); either way it is taken again for the next call.
  keep_reserve();
  if (exhausted) reply.reject(exhausted_text(row));
}

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply) {
  static const bool reserve_kept = [] {
    keep_reserve();
    std::set_new_handler(on_memory_short);
    return true;
  }();
  (void)reserve_kept;
  const CommandRow* row = nullptr;
  for (const auto& r : kCommands) {
    if (r.name == command) {
      row = &r;
      break;
    }
  }
  if (!row) return false;
  if (row->runs == Runs::AtOnce) {
    run_row(state, *row, std::move(body), reply);
    return true;
  }
  // The task decodes the arguments itself. Making it needs memory and the runtime's workers,
  // either of which may be short: the call is then answered at once, as out of memory. The reply
  // channel is shared first, so that it stays whole for that answer.
  std::shared_ptr<ReplyChannel> answer;
  try {
    answer = std::make_shared<ReplyChannel>(std::move(reply));
    if (!runtime::start()) {
      answer->reject(exhausted_text(*row));
      return true;
    }
    // A std::function must be copyable, so the body is shared too.
    auto call = std::make_shared<CallBody>(std::move(body));
    runtime::spawn([&state, row, call, answer]() { run_row(state, *row, std::move(*call), *answer); });
  } catch (const std::bad_alloc&) {
    keep_reserve();
    (answer ? *answer : reply).reject(exhausted_text(*row));
  }
  return true;
}

}  // namespace cv::app
