/*
 * Adapts the shell's command callback to the dispatcher: each call's JSON arguments become a call
 * body, and the shell's reply callbacks become its reply channel.
 */
#include "lib/shell_dispatcher.hpp"

#include <utility>

#include "lib/invoke.hpp"

namespace cv::app {

shell::CommandHandler shell_dispatcher(AppState& state) {
  return [&state](std::string_view command, json::Value args, shell::ReplyChannel reply) {
    CallBody body;
    body.value = std::move(args);
    return invoke_handler(state, command, std::move(body),
                          ReplyChannel{std::move(reply.resolve), std::move(reply.reject)});
  };
}

}  // namespace cv::app
