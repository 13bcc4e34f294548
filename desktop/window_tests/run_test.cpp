// Start-up failures: each ends the process with status 101 and its report on standard error,
// before any window exists (the display is removed, so a window could not be made at all).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cv/json.hpp"
#include "program/run.hpp"

using namespace cv;

namespace {

void without_display() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

Result<config::AppContext, std::string> failing_context(config::EmbeddedIndex) {
  return err(std::string("invalid version `1.0`"));
}

Result<config::AppContext, std::string> throwing_context(config::EmbeddedIndex) {
  throw std::runtime_error("out of luck");
}

// Reports what the context thread looks like, then fails so that the report reaches stderr.
Result<config::AppContext, std::string> inspecting_context(config::EmbeddedIndex index) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t stack = 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return err("stack " + std::to_string(stack >= app::kContextThreadStack ? app::kContextThreadStack : stack) +
             " name " + name + " files " + std::to_string(index.files.empty() ? 0 : 1));
}

// Tells what start-up hands the shell, then ends the process: the services by name, whether the
// handler holds the shared state (a calculation looks its document up there) and whether it is
// the dispatcher (it answers a catalogue command at once and knows no other name).
[[noreturn]] void report_builder(const shell::Builder& b) {
  std::string names;
  for (const auto& s : b.services) names += s + ",";
  std::string palette, looked_up;
  auto into = [](std::string& out) {
    return shell::ReplyChannel{[&out](std::string j) { out = "ok " + j.substr(0, 1); },
                               [&out](std::string m) { out = "err " + m; }};
  };
  const bool dispatcher = b.commands && b.commands("dmc_palette", json::Value::object(), into(palette), nullptr) &&
                          palette == "ok [" &&
                          !b.commands("no_such_command", json::Value::object(), into(palette), nullptr);
  json::Value args = {{"args",
                       {{"doc_id", "none"},
                        {"fabric_kind", "aida"},
                        {"fabric_count", 14},
                        {"stitching_mode", "over_2"},
                        {"strands_full", 2},
                        {"strands_backstitch", 1},
                        {"strands_french_knot", 2},
                        {"loss_factor", "recommended"},
                        {"brand", "dmc"}}}};
  if (b.commands) b.commands("materials_calculate", std::move(args), into(looked_up), nullptr);
  std::fprintf(stderr, "services %s state %d handler %d\n", names.c_str(), looked_up == "err document not found: none",
               dispatcher);
  std::fflush(stderr);
  std::_Exit(0);
}

// Tells the path rules that start-up hands the shell with the handler, one a line in the order of
// the command names ("command key position needs grants", the accesses as numbers: 1 read, 2
// write, 3 both), then ends the process.
[[noreturn]] void report_path_rules(const shell::Builder& b) {
  std::vector<std::string> lines;
  for (const auto& r : b.path_rules) {
    lines.push_back(r.command + " " + r.key + " " + std::to_string(r.position) + " " +
                    std::to_string(static_cast<int>(r.needs)) + " " +
                    std::to_string(static_cast<int>(r.grants_on_success)));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  std::fprintf(stderr, "%s", text.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

using RunDeathTest = ::testing::Test;

TEST(RunDeathTest, ContextFailureEndsWith101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        without_display();
        app::run_with(app::RunHooks{failing_context, nullptr});
      },
      ::testing::ExitedWithCode(101),
      "^thread 'gen-app-context' failed: invalid version `1.0`\nthe generated application context failed during its creation\n$");
  EXPECT_EXIT(
      {
        without_display();
        app::run_with(app::RunHooks{throwing_context, nullptr});
      },
      ::testing::ExitedWithCode(101),
      "^thread 'gen-app-context' failed: out of luck\nthe generated application context failed during its creation\n$");
}

TEST(RunDeathTest, ContextThreadHasItsNameAnd8MiBStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        without_display();
        app::run_with(app::RunHooks{inspecting_context, nullptr});
      },
      ::testing::ExitedWithCode(101), "failed: stack 8388608 name gen-app-context files 1\n");
}

TEST(RunDeathTest, ApplicationThatCannotBeBuiltEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        without_display();
        app::run();
      },
      ::testing::ExitedWithCode(101), "^running the application failed: cannot open display\n$");
}

TEST(RunDeathTest, ThreeServicesOneStateOneHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        without_display();
        app::RunHooks hooks;
        hooks.before_build = report_builder;
        app::run_with(hooks);
      },
      ::testing::ExitedWithCode(0), "^services dialog,fs,shell, state 1 handler 1\n$");
}

// The shell checks the files of exactly the commands whose rows name one, as those rows say.
TEST(RunDeathTest, TheHandlerComesWithThePathRulesOfItsCommands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        without_display();
        app::RunHooks hooks;
        hooks.before_build = report_path_rules;
        app::run_with(hooks);
      },
      ::testing::ExitedWithCode(0),
      "^document_open path -1 1 3\n"
      "document_save args 1 2 3\n"
      "export_pdf args 1 2 3\n"
      "image_import_path args 0 1 0\n"
      "project_open args 0 1 3\n"
      "project_save args 0 2 3\n$");
}
