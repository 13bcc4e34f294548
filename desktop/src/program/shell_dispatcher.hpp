#pragma once
// The dispatcher as start-up hands it to the shell: `invoke_handler` bound to the one shared
// state, with the file rules of the command table's rows, in the shell's own terms (the shell
// knows nothing of the command layer).

#include "cv/shell/bridge.hpp"

namespace cv::app {

struct AppState;

// The state must outlive every call (start-up's lives until the process ends).
shell::OwnCommands shell_dispatcher(AppState& state);

}  // namespace cv::app
