#include "program/run.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "program/heap.hpp"
#include "program/signals.hpp"
#include "program/shell_dispatcher.hpp"
#include "state/app_state.hpp"

namespace cv::app {

namespace {

constexpr const char* kContextThreadName = "gen-app-context";

struct ContextJob {
  std::function<Result<config::AppContext, std::string>(config::EmbeddedIndex)> build;
  config::EmbeddedIndex index;
  std::optional<config::AppContext> result;
};

// The thread's own failure report, as a thread that ends abnormally writes it.
void report_thread_failure(const char* what) {
  std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, what);
}

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Named by the thread itself, before any work, so that nothing it runs sees it unnamed.
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    auto r = job->build(std::move(job->index));
    if (r) job->result = std::move(r).value();
    else report_thread_failure(r.error().c_str());
  } catch (const std::exception& e) {
    report_thread_failure(e.what());
  } catch (...) {
    report_thread_failure("unknown failure");
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void run_with(const RunHooks& hooks) {
  // The heap set for whole images, while this is the only thread.
  prepare_heap();
  // A save past a file-size limit is refused like any failed write, not the end of the program.
  ignore_file_size_signal();
  // 1–2. The builder and the three services, in this order.
  shell::Builder builder = shell::builder_default();
  shell::add_service(builder, "dialog");
  shell::add_service(builder, "fs");
  shell::add_service(builder, "shell");
  // 3. The one shared state, empty; it lives until the process ends.
  auto* state = new AppState();
  // 4. The dispatcher, bound to that state, as the only command handler.
  shell::set_invoke_handler(builder, shell_dispatcher(*state));

  // 5–6. The context, built on its own thread with an 8 MiB stack.
  ContextJob job;
  job.build = hooks.build_context ? hooks.build_context : &config::generated_context;
  job.index = config::embedded_interface_index();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) fail(std::strerror(rc));
  if (!job.result) fail("the generated application context failed during its creation");

  // 7. The application: the window "main", the access table, the services and the handler.
  if (hooks.before_build) hooks.before_build(builder);
  auto app = shell::build(std::move(builder), std::move(*job.result));
  if (!app) fail("running the application failed: " + app.error());

  // 8. The event loop; the process ends with it.
  shell::run(*app.value());
}

void run() { run_with(RunHooks{}); }

}  // namespace cv::app
