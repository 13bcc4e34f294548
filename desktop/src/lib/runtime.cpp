#include "lib/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cv::app::runtime {

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
};

void work(Pool* pool) {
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

Pool& pool() {
  // Never destroyed: the workers are detached and simply stop with the process, so a task that
  // is still running at exit is dropped instead of being waited for.
  static Pool* p = [] {
    auto* made = new Pool;
    const unsigned n = std::thread::hardware_concurrency();
    made->workers = n == 0 ? 1 : n;
    for (std::size_t i = 0; i < made->workers; ++i) std::thread(work, made).detach();
    return made;
  }();
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(task));
  }
  p.ready.notify_one();
}

std::size_t worker_count() { return pool().workers; }

}  // namespace cv::app::runtime
