#include "program/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace cv::app {

namespace {

// Room kept at the top of the heap each time it grows.
constexpr std::size_t kHeapPad = std::size_t{64} << 20;
// The part of the heap grown at start and marked for large pages: room for the records of a
// large project, or an eighth of the address space the process may take when that is limited.
constexpr std::size_t kMarkedHeap = std::size_t{512} << 20;
// Allocations below this come from the heap (the C library's ceiling for the setting).
constexpr int kOwnMappingFrom = 32 << 20;

std::size_t marked_heap_size() {
  std::size_t size = kMarkedHeap;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      size = std::min<std::size_t>(size, limit.rlim_cur / 8);
    }
  }
  return std::max(size, kHeapPad);
}

}  // namespace

void prepare_heap() {
  // One heap for all threads: the commands run on the runtime's workers, whose heaps of their
  // own could not be marked below. The program's threads allocate little besides whole buffers.
  const std::size_t marked = marked_heap_size();
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  // Free memory at the top of the heap is returned to the system only beyond the marked part
  // and the room kept above it.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(marked + kHeapPad));
  mallopt(M_TOP_PAD, static_cast<int>(marked));

  // Grow the heap once now, by the marked part, and mark what it then spans. Its pages are
  // untouched until used; the mark only tells the kernel to back them with large pages when they
  // are. Later growth keeps the usual room.
  auto* const before = static_cast<char*>(sbrk(0));
  void* volatile grown = std::malloc(std::size_t{1} << 20);
  std::free(grown);
  auto* const after = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
  // Large pages start at multiples of their size.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(after) & ~(kLargePage - 1);
  // A system without large pages refuses the mark; the heap then simply works as before.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace cv::app
