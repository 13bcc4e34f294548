#pragma once
// The two thread pools of the program. The asynchronous runtime, on which every task command
// runs: one worker thread per processor the process may run on (its affinity mask, at most what
// its control group's CPU quota allows: program/processors.hpp). The engine's data-parallel pool
// (oneTBB), over which the engine spreads its per-pixel loops: one thread per such processor
// besides the one that asks. The two are separate, so a task that waits for quantisation never
// takes a thread that the quantisation needs.
//
// Both start on first use and stay for the life of the process: their threads are made only by
// the two start functions below, which report a thread that cannot be made (the caller answers
// that it could not start a thread) and make the missing ones at the next call, so that no
// thread is ever made where its failure could not be answered. The engine's loops run in the
// pool only through in_parallel_pool, where the pool never asks for a thread beyond those. (The one thread besides
// them, which starts the pool behind an import, is made by begin_parallel_pool; when it cannot be made, the import
// starts the pool itself.) Tasks still running when the process ends are dropped without being joined.
// Every thread of both has a stack of 1 MiB (4 MiB in a sanitizer's build), whatever the
// process's stack limit, so that what the threads take of the address space stays small beside
// a command's data.

#include <cstddef>
#include <functional>
#include <type_traits>

namespace cv::app::runtime {

// Makes the runtime's workers that do not exist yet. False when a thread could not be made;
// the workers made so far stay, and the next call makes the rest.
bool start();

// Queues one task for the runtime's workers; returns at once. Tasks start in the order they were
// spawned. Call `start` first. Throws std::bad_alloc when the queue cannot grow (the task is then
// not queued).
void spawn(std::function<void()> task);

// Starts the data-parallel pool whole, on the calling thread, before its first use. False when a
// worker could not be made: nothing may then use the pool, and the next call tries again.
// Once it has answered true it answers true at once. While a start begun behind is running it
// waits for that one, then answers as above. Throws std::bad_alloc when memory for the pool's
// bookkeeping runs short (the next call tries again).
bool start_parallel_pool();

// Runs `work(context)` on the calling thread, inside the data-parallel pool: the engine's
// parallel loops in it are spread over the pool's workers. Only after start_parallel_pool has
// answered true. An exception of `work` passes through.
void in_parallel_pool(void (*work)(void*), void* context);

template <class F>
void in_parallel_pool(F&& f) {
  in_parallel_pool([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

// Begins starting the data-parallel pool on a thread of its own and returns at once, so that a
// command can read and decode its input meanwhile and call start_parallel_pool before its first
// parallel step. Does nothing when the pool has started or a start is under way. That thread is
// made at the first call and kept for the process; when it cannot be made, start_parallel_pool
// later does the whole start itself.
void begin_parallel_pool();

// Waits until no start asked by begin_parallel_pool is pending or running. A command whose pool
// starts behind it answers only then, also when it ends early (a file that does not decode), so
// that no start is still running when a process that has its answers ends.
void settle_parallel_pool();

}  // namespace cv::app::runtime
