#pragma once
// The one handler of the interface's named commands. It does not depend on any window toolkit:
// the window shell, the command driver and the tests all call it the same way.

#include <string_view>
#include <vector>

#include "commands/command_row.hpp"

namespace cv::app {

struct AppState;

// The command table: the rows of every family of commands, family by family.
std::vector<CommandRow> command_table();

// Selects the command by its exact name. Returns false for a name outside the command table
// (the caller then answers "Command {} not found"); otherwise the call is answered exactly once:
// before returning for the commands that run at once, from a task for the others.
bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply);

}  // namespace cv::app
