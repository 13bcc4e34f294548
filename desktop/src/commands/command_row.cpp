#include "commands/command_row.hpp"

namespace cv::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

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

// The reply text is handed on, not copied: it holds a whole image as base64 or a chart's cells.
void answer_call(CmdResult<std::string> result, const ReplyChannel& reply) {
  if (result) {
    reply.resolve(std::move(result).value());
  } else {
    reply.reject(display(result.error()));
  }
}

}  // namespace cv::app
