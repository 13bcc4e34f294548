#include "program/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace cv::app {

namespace {

// Room kept at the top of the heap each time it grows, and the part of it marked for large pages.
constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
// Allocations below this come from the heap (the C library's ceiling for the setting).
constexpr int kOwnMappingFrom = 32 << 20;
// Free memory at the top of the heap is returned to the system only beyond this.
constexpr int kReturnBeyond = static_cast<int>(2 * kHeapReserve);

// The C library's setting, and the note the restarted program finds: "-" when the setting's
// variable was not set before, else "=" followed by its earlier value.
constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kLargePages[] = "glibc.malloc.hugetlb=1";
constexpr char kRestarted[] = "CV_HEAP_RESTARTED";

#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer's build is not restarted
bool system_offers_large_pages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}
#endif

}  // namespace

void restart_with_large_pages() {
#if defined(__SANITIZE_ADDRESS__)
  return;
#else
  if (const char* note = std::getenv(kRestarted)) {
    const std::string was = note;
    unsetenv(kRestarted);
    if (was.size() > 0 && was[0] == '=') {
      setenv(kTunables, was.c_str() + 1, 1);
    } else {
      unsetenv(kTunables);
    }
    return;
  }
  const char* tunables = std::getenv(kTunables);
  if (tunables && std::string(tunables).find("glibc.malloc.hugetlb") != std::string::npos) return;
  if (!system_offers_large_pages()) return;
  const std::string note = tunables ? std::string("=") + tunables : std::string("-");
  const std::string wanted = tunables && *tunables ? std::string(tunables) + ":" + kLargePages : kLargePages;
  std::string name;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::getline(in, name, '\0');
  }
  if (setenv(kRestarted, note.c_str(), 1) != 0) return;
  if (setenv(kTunables, wanted.c_str(), 1) == 0) {
    char* const args[] = {name.data(), nullptr};
    execv("/proc/self/exe", args);
  }
  // Not restarted: the environment as it was.
  unsetenv(kRestarted);
  if (tunables) {
    setenv(kTunables, note.c_str() + 1, 1);
  } else {
    unsetenv(kTunables);
  }
#endif
}

void prepare_heap() {
  // One heap for all threads: the commands run on the runtime's workers, whose heaps of their
  // own could not be marked below. The program's threads allocate little besides whole buffers.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kReturnBeyond);
  mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));

  // Grow the heap once now, by the reserve, and mark what it then spans. Its pages are untouched
  // until used; the mark only tells the kernel to back them with large pages when they are.
  auto* const before = static_cast<char*>(sbrk(0));
  void* volatile grown = std::malloc(std::size_t{1} << 20);
  std::free(grown);
  auto* const after = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + page - 1) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(after) & ~(page - 1);
  // A system without large pages refuses the mark; the heap then simply works as before.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace cv::app
