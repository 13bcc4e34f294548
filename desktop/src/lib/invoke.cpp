#include "lib/invoke.hpp"

#include <memory>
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

void answer(const CmdResult<std::string>& result, const ReplyChannel& reply) {
  if (result) {
    reply.resolve(result.value());
  } else {
    reply.reject(display(result.error()));
  }
}

// Starts one task that decodes the record under "args" and runs `body`.
template <class Reader, class Body>
void start_task(AppState& state, std::string command, std::string key, CallBody body, ReplyChannel reply,
                Reader reader, Body run) {
  auto call = std::make_shared<CallBody>(std::move(body));
  runtime::spawn([&state, command = std::move(command), key = std::move(key), call, reply = std::move(reply),
                  reader, run]() mutable {
    auto args = decode(*call, command, key, reader, reply);
    if (!args) return;
    call.reset();
    answer(run(state, std::move(*args)), reply);
  });
}

}  // namespace

bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply) {
  const std::string name(command);

  if (name == "dmc_palette") {
    reply.resolve(dmc_palette());
    return true;
  }
  if (name == "palette_for_brand") {
    if (auto args = decode(body, name, "args", read_palette_for_brand_args, reply)) {
      reply.resolve(palette_for_brand(*args));
    }
    return true;
  }
  if (name == "materials_calculate") {
    if (auto args = decode(body, name, "args", read_materials_calc_args, reply)) {
      answer(materials_calculate(state, std::move(*args)), reply);
    }
    return true;
  }

  if (name == "image_import") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_image_import_args, image_import);
  } else if (name == "image_import_path") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_image_import_path_args,
               image_import_path);
  } else if (name == "image_transform") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_image_transform_args, image_transform);
  } else if (name == "pattern_generate") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_pattern_generate_args,
               pattern_generate);
  } else if (name == "pattern_recolor") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_pattern_recolor_args, pattern_recolor);
  } else if (name == "pattern_set_symbol") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_pattern_set_symbol_args,
               pattern_set_symbol);
  } else if (name == "document_new") {
    runtime::spawn([&state, reply = std::move(reply)]() { answer(document_new(state), reply); });
  } else if (name == "document_open") {
    start_task(state, name, "path", std::move(body), std::move(reply), read_document_open_path, document_open);
  } else if (name == "document_save") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_document_save_args, document_save);
  } else if (name == "project_open") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_project_open_args, project_open);
  } else if (name == "project_save") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_project_save_args, project_save);
  } else if (name == "export_pdf") {
    start_task(state, name, "args", std::move(body), std::move(reply), read_export_pdf_args, export_pdf);
  } else {
    return false;
  }
  return true;
}

}  // namespace cv::app
