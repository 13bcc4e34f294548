#pragma once
// Start-up: assembles the desktop application (three shell services, the one shared state, the
// one command handler, the application context built on its own thread) and hands the main
// thread to the event loop for the rest of the process's life.

#include <functional>
#include <string>

#include "cv/config/app_config.hpp"
#include "cv/result.hpp"
#include "cv/shell/shell.hpp"

namespace cv::app {

// Stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// Replacements for the test programs; the program itself runs with none. (The window tests hand
// the window their own hooks through their library, cv/shell/testing.hpp, before start-up.)
struct RunHooks {
  // Builds the context in place of `generated_context`.
  std::function<Result<config::AppContext, std::string>(config::EmbeddedIndex)> build_context;
  // Sees the builder as start-up hands it to the shell (after steps 1 to 6).
  std::function<void(const shell::Builder&)> before_build;
};

// Never returns: the process ends when the event loop ends (status 0) or on an unrecoverable
// start-up failure (report on standard error, status 101).
[[noreturn]] void run();
[[noreturn]] void run_with(const RunHooks& hooks);

}  // namespace cv::app
