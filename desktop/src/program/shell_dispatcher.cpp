#include "program/shell_dispatcher.hpp"

#include <utility>

#include "cv/files.hpp"
#include "program/invoke.hpp"

namespace cv::app {

namespace {

shell::Access shell_access(FileAccess a) {
  switch (a) {
    case FileAccess::Read: return shell::Access::Read;
    case FileAccess::Write: return shell::Access::Write;
    case FileAccess::ReadWrite: return shell::Access::ReadWrite;
    case FileAccess::None: break;
  }
  return shell::Access::None;
}

}  // namespace

shell::OwnCommands shell_dispatcher(AppState& state) {
  shell::OwnCommands own;
  own.handler = [&state](std::string_view command, json::Value args, shell::ReplyChannel reply,
                         shell::CheckedFile file) {
    CallBody body;
    body.value = std::move(args);
    body.file = std::move(file);
    return invoke_handler(state, command, std::move(body),
                          ReplyChannel{std::move(reply.resolve), std::move(reply.reject)});
  };
  for (const CommandRow& row : command_table()) {
    if (row.file.needs == FileAccess::None) continue;
    own.path_rules.push_back(shell::PathRule{.command = std::string(row.name),
                                             .key = std::string(row.key),
                                             .position = row.file.field,
                                             .needs = shell_access(row.file.needs),
                                             .grants_on_success = shell_access(row.file.grants_on_success)});
  }
  // The longest call a command can use is an image handed over as its bytes ("bytes" of
  // image_import): a file the core reads is at most kMaxReadBytes, and each byte is at most four
  // characters of the JSON array ("255,"); a mebibyte more for the call's other members.
  own.longest_message = 4 * static_cast<std::size_t>(files::kMaxReadBytes) + (std::size_t{1} << 20);
  return own;
}

}  // namespace cv::app
