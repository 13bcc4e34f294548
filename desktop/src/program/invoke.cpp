#include "program/invoke.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "program/command_families.hpp"
#include "program/runtime.hpp"

namespace cv::app {

namespace {

// The row of each command by its exact name, found in the families' rows without allocating.
const CommandRow* row_named(std::string_view command) {
  for (const auto family_rows : kCommandFamilies) {
    for (const CommandRow& row : family_rows()) {
      if (row.name == command) return &row;
    }
  }
  return nullptr;
}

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

// The answer of a command that ran out of memory, or whose threads could not be made, in the
// row's kind of failure ("image: out of memory", "pdf: pdf error: could not start a thread").
enum class Short { Memory, Thread };

std::string short_text(CmdErrorKind kind, Short what) {
  const std::string cause = what == Short::Memory ? "out of memory" : "could not start a thread";
  const char* within = kind == CmdErrorKind::Pdf ? "pdf error: " : kind == CmdErrorKind::Doc ? "json: " : "";
  return display(CmdError{kind, within + cause});
}

// The way into the pool that the dispatcher hands every call (CallContext::enter_pool).
bool enter_parallel_pool(void (*work)(void*), void* context) {
  if (!runtime::start_parallel_pool()) return false;
  runtime::in_parallel_pool(work, context);
  return true;
}

// Runs the row; an allocation that fails anywhere in the command answers the call with the
// row's kind of failure instead of ending the process with all unsaved work. A task runs in the
// data-parallel pool, which is started whole before the command may use it (behind the body, for
// the rows that start it there, which enter it through the call's context); one whose pool
// cannot start answers that it could not start a thread.
void run_row(AppState& state, const CommandRow& row, CallBody body, const ReplyChannel& reply) {
  CmdErrorKind exhausted = row.exhausted;
  const CallContext context{enter_parallel_pool, &exhausted, body.file};
  const bool pool_behind = row.runs == Runs::Task && row.pool == PoolStart::InBody;
  // A command whose pool starts behind it answers once that start has ended.
  const ReplyChannel settled{[&reply](std::string json) {
                               runtime::settle_parallel_pool();
                               reply.resolve(std::move(json));
                             },
                             [&reply](std::string message) {
                               runtime::settle_parallel_pool();
                               reply.reject(std::move(message));
                             }};
  const ReplyChannel& answer = pool_behind ? settled : reply;
  std::optional<Short> failed;
  try {
    if (pool_behind) runtime::begin_parallel_pool();
    if (row.runs != Runs::Task || pool_behind) {
      row.run(state, row, std::move(body), answer, context);
    } else if (!runtime::start_parallel_pool()) {
      failed = Short::Thread;
    } else {
      runtime::in_parallel_pool([&] { row.run(state, row, std::move(body), answer, context); });
    }
  } catch (const std::bad_alloc&) {
    failed = Short::Memory;
  } catch (const std::length_error&) {  // a size beyond what a container can hold
    failed = Short::Memory;
  }
  // The reserve may also have gone to a failure that the command handled itself (a decode that
  // found no memory for its pixels); either way it is taken again for the next call.
  keep_reserve();
  if (failed) answer.reject(short_text(exhausted, *failed));
}

}  // namespace

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> rows;
  for (const auto family_rows : kCommandFamilies) {
    const auto family = family_rows();
    rows.insert(rows.end(), family.begin(), family.end());
  }
  return rows;
}

bool invoke_handler(AppState& state, std::string_view command, CallBody body, ReplyChannel reply) {
  static const bool reserve_kept = [] {
    keep_reserve();
    std::set_new_handler(on_memory_short);
    return true;
  }();
  (void)reserve_kept;
  const CommandRow* row = row_named(command);
  if (!row) return false;
  if (row->runs == Runs::AtOnce) {
    run_row(state, *row, std::move(body), reply);
    return true;
  }
  // The task decodes the arguments itself. Making it needs memory and the runtime's workers,
  // either of which may be short: the call is then answered at once, with what was short. The
  // reply channel is shared first, so that it stays whole for that answer.
  std::shared_ptr<ReplyChannel> answer;
  try {
    answer = std::make_shared<ReplyChannel>(std::move(reply));
    if (!runtime::start()) {
      answer->reject(short_text(row->exhausted, Short::Thread));
      return true;
    }
    // A std::function must be copyable, so the body is shared too.
    auto call = std::make_shared<CallBody>(std::move(body));
    runtime::spawn([&state, row, call, answer]() { run_row(state, *row, std::move(*call), *answer); });
  } catch (const std::bad_alloc&) {
    keep_reserve();
    (answer ? *answer : reply).reject(short_text(row->exhausted, Short::Memory));
  }
  return true;
}

}  // namespace cv::app
