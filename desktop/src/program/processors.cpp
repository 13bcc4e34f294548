/*
 * Counts the processors this process may use by combining three sources read fresh on each call.
 * The affinity mask comes from the scheduler, and the machine's online count stands in when the
 * mask cannot be read. The process's control groups come from /proc/self/cgroup, and the quota
 * files are read under each possible mount root. Every group from the process's own up to the root
 * is read, and the tightest quota of any of them wins.
 */
#include "program/processors.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace cv::app {

namespace {

// The whole text must be a number, so "42 " or "" give none.
std::optional<std::int64_t> number_in(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// None when the file cannot be opened or has no line; getline drops the newline.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The processors of this process's affinity mask; 0 when it cannot be read.
unsigned affinity_count() {
  // A mask of the kernel's size may be larger than the default set: grow until it fits.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    // An allocation that fails gives 0, and the online count is used instead.
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(count);
    // EINVAL means the mask was too small for the kernel's, so the size doubles from 1024 up to 1
    // << 20; any other error gives up.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// The control group of this process under `controller` ("" for version 2), from
// /proc/self/cgroup: "0::/path" or "4:cpu,cpuacct:/path".
std::optional<std::string> group_path(std::string_view controller) {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view names = std::string_view(line).substr(first + 1, second - first - 1);
    bool named = false;
    if (controller.empty()) {
      // A version-2 line is "0::/path": hierarchy 0 with an empty list of controllers.
      named = names.empty() && line.compare(0, first, "0") == 0;
    } else {
      // Runs to names.size() inclusive so that the name after the last comma is compared too:
      // "cpu,cpuacct" yields "cpu" and "cpuacct", and only an exact "cpu" matches.
      for (std::size_t at = 0; at <= names.size();) {
        const auto comma = std::min(names.find(',', at), names.size());
        if (names.substr(at, comma - at) == controller) named = true;
        at = comma + 1;
      }
    }
    if (named) return line.substr(second + 1);
  }
  return std::nullopt;
}

// An absent quota means no limit, so the other one stands.
std::optional<unsigned> tighter(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest quota on the way from the group `path` below `root` up to `root`; `read` reads
// one group's quota from its folder.
template <class Read>
std::optional<unsigned> quota_up_from(const std::string& root, std::string path, Read read) {
  std::optional<unsigned> quota;
  for (;;) {
    quota = tighter(quota, read(root + path));
    // "/a/b" reads root/a/b, then root/a, then root itself (slash at 0 gives the empty path), then
    // stops.
    if (path.empty() || path == "/") break;
    const auto slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return quota;
}

// The tightest CPU-time quota of this process's control group and those above it.
std::optional<unsigned> group_quota() {
  std::optional<unsigned> quota;
  if (auto path = group_path("")) {
    // Version 2: mounted at /sys/fs/cgroup, or beside version 1 at /sys/fs/cgroup/unified.
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      quota = tighter(quota, quota_up_from(root, *path, [](const std::string& folder) -> std::optional<unsigned> {
                        const auto text = first_line(folder + "/cpu.max");
                        return text ? processors_of_cpu_max(*text) : std::nullopt;
                      }));
    }
  }
  if (auto path = group_path("cpu")) {
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      quota = tighter(quota, quota_up_from(root, *path, [](const std::string& folder) -> std::optional<unsigned> {
                        const auto q = first_line(folder + "/cpu.cfs_quota_us");
                        const auto p = first_line(folder + "/cpu.cfs_period_us");
                        if (!q || !p) return std::nullopt;
                        const auto quota_us = number_in(*q), period_us = number_in(*p);
                        if (!quota_us || !period_us) return std::nullopt;
                        return processors_of_quota(*quota_us, *period_us);
                      }));
    }
  }
  return quota;
}

}  // namespace

std::optional<unsigned> processors_of_quota(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up: 150000 in 100000 is 1 with a remainder, so 2; 50000 in 100000 is 1.
  const std::int64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
  // Capped at 1 << 20 so that the value fits the unsigned result.
  return static_cast<unsigned>(std::min<std::int64_t>(whole, 1 << 20));
}

std::optional<unsigned> processors_of_cpu_max(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, blank);
  const auto period = number_in(text.substr(blank + 1));
  // "max 100000" means no quota, and a period that does not parse is not understood.
  if (!period || quota == "max") return std::nullopt;
  const auto q = number_in(quota);
  if (!q) return std::nullopt;
  return processors_of_quota(*q, *period);
}

unsigned usable_processors(unsigned affinity, std::optional<unsigned> quota, unsigned online) {
  // For example, affinity 15 with quota 3 gives 3; affinity 0 with 8 online and no quota gives 8.
  unsigned n = affinity != 0 ? affinity : online;
  if (quota) n = std::min(n, *quota);
  return std::max(n, 1u);
}

unsigned usable_processors() {
  // sysconf gives -1 when it cannot count, and 1 is used then.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return usable_processors(affinity_count(), group_quota(), online > 0 ? static_cast<unsigned>(online) : 1u);
}

}  // namespace cv::app
