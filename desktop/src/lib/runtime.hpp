#pragma once
// The asynchronous runtime on which every task command runs: one worker thread per processor
// core, created on first use. It is separate from the engine's data-parallel pool, so a task
// that waits for quantisation never takes a thread that the quantisation needs. Tasks still
// running when the process ends are dropped without being joined.

#include <cstddef>
#include <functional>

namespace cv::app::runtime {

// Queues one task; returns at once. Tasks start in the order they were spawned.
void spawn(std::function<void()> task);

// The number of worker threads (creates the runtime when it does not exist yet).
std::size_t worker_count();

}  // namespace cv::app::runtime
