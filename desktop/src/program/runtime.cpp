#include "program/runtime.hpp"

#include <pthread.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "program/processors.hpp"

namespace cv::app::runtime {

namespace {

// The stack of every thread of the two pools. Each thread's stack takes its whole size of the
// process's address space at once, so at the C library's default (the stack limit, 8 MiB, and
// the data-parallel scheduler's own 4 MiB) the threads of a machine of many cores took hundreds of
// megabytes before any command ran, and what a command could open under a limit of the address
// space shrank with every core. At this size the deepest work of a command (a JSON text at its
// nesting limit, a PDF's fonts, the image codecs) still has many times the room it takes.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kThreadStack = std::size_t{4} << 20;  // the sanitizer's frames are larger
#else
constexpr std::size_t kThreadStack = std::size_t{1} << 20;
#endif

// Starts `run(arg)` on a detached thread of that stack. False when the thread cannot be made.
bool start_detached(void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  int rc = pthread_attr_setstacksize(&attr, kThreadStack);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

// The processors the process may run on, counted once: the runtime has a worker for each, and
// the data-parallel pool a worker for each but the one that asks.
unsigned processors() {
  static const unsigned n = usable_processors();
  return n;
}

// ---- the asynchronous runtime ------------------------------------------------------------------

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t wanted = 0;
  std::size_t workers = 0;
};

[[noreturn]] void* work(void* context) {
  Pool* const pool = static_cast<Pool*>(context);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(pool->mutex);
      pool->ready.wait(lock, [pool] { return !pool->queue.empty(); });
      task = std::move(pool->queue.front());
      pool->queue.pop_front();
    }
    task();
  }
}

// Never destroyed: the workers are detached and simply stop with the process, so a task that
// is still running at exit is dropped instead of being waited for. Made on first use (an
// allocation that fails throws std::bad_alloc to the caller and is tried again next time).
Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool;
    made->wanted = processors();
    return made;
  }();
  return *p;
}

// ---- the data-parallel pool --------------------------------------------------------------------
//
// oneTBB makes its worker threads lazily, when work asks for them, and a woken worker makes up to
// two more; a thread that cannot be made throws there, in a worker thread or inside the
// scheduler's bookkeeping, where nothing can catch it and the process ends. It wakes a worker
// that sleeps before it makes one, and makes one only when more are asked for than are awake or
// asleep.
//
// So the pool is made whole before its first use, one worker at a time, from the thread of the
// command that needs it: each worker is asked for by a task of its own arena (an arena of one
// worker) that holds the worker until all have come. Every earlier worker is then busy, so each
// request has the scheduler make exactly one thread, on the asking thread, where its failure is
// caught (or, when an earlier attempt made it, wake one that sleeps). Before each request a
// thread of the workers' stack size is made and joined, so that a failure for lack of room shows
// there, before the scheduler has counted on a new worker; the scheduler's own thread then takes
// that thread's stack from the C library's cache. Once the workers are let go, the start waits
// until each has left its arena: a worker still counted as asked for there while new work asks
// for workers elsewhere would have the scheduler make a thread it does not need.
//
// All data-parallel work then runs in one arena, kept for the process, of exactly the workers
// that exist and a slot for each of the runtime's workers. The scheduler's requests for that one
// arena reach it in order, and never ask for more workers than exist, so it makes no more.
//
// Should the scheduler's own thread fail all the same, it counts a worker that will never come:
// that arena then holds only the workers that came.
//
// A worker whose arena has run out of work keeps looking for more, yielding its processor again
// and again, before it leaves and sleeps; between the commands that would be a processor's worth
// of polling after each one. So while no command is in the pool, the scheduler is told that it
// may use no workers (a global limit of one thread, the asking one): the workers leave at once
// and sleep. The limit is lifted when a command enters the pool; its requests then wake the
// sleeping workers, which sleep first in the scheduler's list, as before, never more of them
// than exist.

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  bool released = false;
};

struct ParallelPool;

// Counts the workers that leave an arena of one worker.
struct Leaving : tbb::task_scheduler_observer {
  Leaving(tbb::task_arena& arena, ParallelPool& pool) : tbb::task_scheduler_observer(arena), pool(pool) {}
  ~Leaving() override { observe(false); }
  void on_scheduler_exit(bool is_worker) override;
  ParallelPool& pool;
};

// An arena of one worker with the count of the workers that left it; kept for the process.
struct OneWorker {
  std::unique_ptr<tbb::task_arena> arena;
  std::unique_ptr<Leaving> leaving;
};

struct ParallelPool {
  std::mutex mutex;  // one start at a time
  std::atomic<bool> started{false};
  // The thread that starts the pool behind a command (begin_parallel_pool): made once and kept
  // for the process like the workers, so that it never ends while the process ends.
  std::mutex behind_mutex;
  std::condition_variable behind_changed;
  bool starter_made = false;
  bool asked = false;                      // a start asked of it that it has not taken up yet
  bool running = false;                    // the start it runs now
  std::vector<OneWorker> gathering;        // one a worker
  bool worker_lost = false;                // a worker was counted that never came
  std::size_t workers = 0;                 // the workers that exist once gathered
  std::unique_ptr<tbb::task_arena> arena;  // where all data-parallel work runs
  std::mutex left_mutex;
  std::condition_variable left_changed;
  std::size_t left = 0;  // workers that left an arena of the gathering, ever
  // The commands in the pool now, and the limit that rests the workers while there are none.
  std::mutex rest_mutex;
  std::size_t users = 0;
  std::optional<tbb::global_control> rest;
  std::optional<tbb::global_control> stack;  // the workers' stack size, set before the first is made
};

void Leaving::on_scheduler_exit(bool is_worker) {
  if (!is_worker) return;
  {
    std::lock_guard lock(pool.left_mutex);
    ++pool.left;
  }
  pool.left_changed.notify_all();
}

ParallelPool& parallel_pool() {
  static ParallelPool* p = new ParallelPool;  // never destroyed: it holds the scheduler
  return *p;
}

void* no_work(void*) { return nullptr; }

// Whether a thread with a stack of `stack` bytes can be made now.
bool thread_can_be_made(std::size_t stack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_create(&thread, &attr, no_work, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// A worker that does not come, or does not leave, within this time counts as not made, or as
// gone (a guard: each takes microseconds on an idle machine).
constexpr auto kWorkerArrival = std::chrono::seconds(30);

// Makes the arena of the `at`-th worker unless it exists. Its set-up is made explicit: one that
// fails inside the scheduler's lazy set-up would leave the arena waiting for it for ever.
void make_one_worker_arena(ParallelPool& pp, std::size_t at) {
  if (pp.gathering.size() > at) return;
  OneWorker one{std::make_unique<tbb::task_arena>(1, 0), nullptr};
  one.arena->initialize(1, 0);
  one.leaving = std::make_unique<Leaving>(*one.arena, pp);
  one.leaving->observe(true);
  pp.gathering.push_back(std::move(one));
}

enum class Gathered {
  All,       // every worker came
  NotNow,    // a thread could not be made before anything counted on it: try again later
  Lost,      // the scheduler counted on a thread it could not make
  NoMemory,  // memory for the scheduler's bookkeeping ran short: try again later
};

// Lets the workers sleep while no command is in the pool (see ParallelPool::rest).
void rest_workers(ParallelPool& pp) {
  std::lock_guard lock(pp.rest_mutex);
  if (pp.users != 0 || pp.rest) return;
  try {
    pp.rest.emplace(tbb::global_control::max_allowed_parallelism, 1);
  } catch (...) {
    // Short of memory for the limit: the workers then go to sleep in their own time.
  }
}

// One attempt to gather every worker. The workers gathered are let go again either way; when the
// pool is to be used next, they have left their arenas when it returns.
Gathered gather_workers(ParallelPool& pp, std::size_t workers) {
  const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  auto hold = std::make_shared<Hold>();
  std::size_t left_before = 0;
  {
    std::lock_guard lock(pp.left_mutex);
    left_before = pp.left;
  }
  std::size_t asked = 0;
  Gathered outcome = Gathered::NotNow;
  try {
    for (; asked < workers; ++asked) {
      if (!thread_can_be_made(stack)) break;
      make_one_worker_arena(pp, asked);
      pp.gathering[asked].arena->enqueue([hold] {
        std::unique_lock lock(hold->mutex);
        ++hold->arrived;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->released; });
      });
      std::unique_lock lock(hold->mutex);
      if (!hold->changed.wait_for(lock, kWorkerArrival, [&] { return hold->arrived == asked + 1; })) break;
    }
    if (asked == workers) outcome = Gathered::All;
  } catch (const std::bad_alloc&) {
    outcome = Gathered::NoMemory;  // nothing was counted on yet
  } catch (const std::exception&) {
    // The scheduler's thread could not be made (its only other failure): a worker was counted.
    outcome = Gathered::Lost;
  }
  std::size_t arrived = 0;
  {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
    arrived = hold->arrived;
  }
  hold->changed.notify_all();
  // The pool is not used after an attempt that is tried again: the next attempt asks again.
  if (outcome == Gathered::NotNow || outcome == Gathered::NoMemory) return outcome;
  if (outcome == Gathered::Lost) pp.workers = arrived;
  std::unique_lock lock(pp.left_mutex);
  pp.left_changed.wait_for(lock, kWorkerArrival, [&] { return pp.left - left_before >= arrived; });
  return outcome;
}

// The arena of all data-parallel work: the workers that exist, and a slot for each thread that
// may ask (the runtime's workers), so that an asking thread never waits for a slot.
void make_work_arena(ParallelPool& pp) {
  const std::size_t concurrency = std::max<std::size_t>(pp.workers + 1, processors());
  const auto reserved = static_cast<unsigned>(concurrency - pp.workers);
  auto arena = std::make_unique<tbb::task_arena>(static_cast<int>(concurrency), reserved);
  arena->initialize(static_cast<int>(concurrency), reserved);
  pp.arena = std::move(arena);
}

}  // namespace

bool start() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  while (p.workers < p.wanted) {
    if (!start_detached(work, &p)) return false;
    ++p.workers;
  }
  return true;
}

void spawn(std::function<void()> task) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(task));
  }
  p.ready.notify_one();
}

bool start_parallel_pool() {
  ParallelPool& pp = parallel_pool();
  if (pp.started.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(pp.mutex);
  if (pp.started.load(std::memory_order_relaxed)) return true;
  bool answered = true;
  if (!pp.stack) pp.stack.emplace(tbb::global_control::thread_stack_size, kThreadStack);
  if (!pp.worker_lost && !pp.arena) {
    const std::size_t workers = processors() - 1;
    switch (gather_workers(pp, workers)) {
      case Gathered::All: pp.workers = workers; break;
      case Gathered::NotNow: return false;
      case Gathered::NoMemory: throw std::bad_alloc();
      case Gathered::Lost:
        pp.worker_lost = true;
        answered = false;  // this call answers that a thread could not be made
        break;
    }
  }
  if (!pp.arena) make_work_arena(pp);  // memory that runs short here is tried again next time
  pp.started.store(true, std::memory_order_release);
  return answered;
}

namespace {

// A command in the pool: the workers are let work while there is one (see ParallelPool::rest).
struct PoolUser {
  explicit PoolUser(ParallelPool& pp) : pp(pp) {
    std::lock_guard lock(pp.rest_mutex);
    if (pp.users++ == 0) pp.rest.reset();
  }
  ~PoolUser() {
    {
      std::lock_guard lock(pp.rest_mutex);
      if (--pp.users != 0) return;
    }
    rest_workers(pp);
  }
  PoolUser(const PoolUser&) = delete;
  PoolUser& operator=(const PoolUser&) = delete;
  ParallelPool& pp;
};

}  // namespace

void in_parallel_pool(void (*work)(void*), void* context) {
  ParallelPool& pp = parallel_pool();
  const PoolUser user(pp);
  pp.arena->execute([work, context] { work(context); });
}

namespace {

[[noreturn]] void* start_behind(void* context) {
  ParallelPool* const pp = static_cast<ParallelPool*>(context);
  for (;;) {
    {
      std::unique_lock lock(pp->behind_mutex);
      pp->behind_changed.wait(lock, [pp] { return pp->asked; });
      pp->asked = false;
      pp->running = true;
    }
    // Its answer goes nowhere: a start that failed here is made again by the next
    // start_parallel_pool, which answers for it, and one that lost a worker has held the pool.
    try {
      start_parallel_pool();
    } catch (const std::bad_alloc&) {
      // tried again by the command's own start
    }
    {
      std::lock_guard lock(pp->behind_mutex);
      pp->running = false;
    }
    pp->behind_changed.notify_all();
  }
}

}  // namespace

void begin_parallel_pool() {
  ParallelPool& pp = parallel_pool();
  if (pp.started.load(std::memory_order_acquire)) return;
  std::lock_guard lock(pp.behind_mutex);
  if (pp.asked || pp.running) return;
  if (!pp.starter_made) {
    if (!start_detached(start_behind, &pp)) return;  // the command's own start then does it all
    pp.starter_made = true;
  }
  pp.asked = true;
  pp.behind_changed.notify_all();
}

void settle_parallel_pool() {
  ParallelPool& pp = parallel_pool();
  std::unique_lock lock(pp.behind_mutex);
  pp.behind_changed.wait(lock, [&pp] { return !pp.asked && !pp.running; });
}

}  // namespace cv::app::runtime
