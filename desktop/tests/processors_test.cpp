// The number of threads the pools start: the processors the process may run on.

#include <sched.h>

#include <chrono>
#include <thread>

#include "program/processors.hpp"
#include "test_support.hpp"

namespace cv::app::test {
namespace {

TEST(Processors, AQuotaAllowsItsWholeProcessorsRoundedUp) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> processors;
  };
  const Case cases[] = {
      {"max 100000", std::nullopt},    // no limit
      {"max 100000\n", std::nullopt},  // as read from the file
      {"100000 100000", 1u},
      {"150000 100000\n", 2u},
      {"300000 100000", 3u},
      {"50000 100000", 1u},  // half a processor still runs one thread
      {"1 100000", 1u},
      {"250000 50000", 5u},
      {"", std::nullopt},
      {"max", std::nullopt},
      {"100000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"-1 100000", std::nullopt},
      {"0 100000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(processors_of_cpu_max(c.cpu_max), c.processors) << '"' << c.cpu_max << '"';
  // Version 1's quota and period in microseconds: -1 is no limit.
  EXPECT_EQ(processors_of_quota(-1, 100000), std::nullopt);
  EXPECT_EQ(processors_of_quota(200000, 100000), 2u);
  EXPECT_EQ(processors_of_quota(200001, 100000), 3u);
}

TEST(Processors, TheAffinityMaskAtMostTheQuotaAtLeastOne) {
  struct Case {
    unsigned affinity;
    std::optional<unsigned> quota;
    unsigned online;
    unsigned processors;
  };
  const Case cases[] = {
      {15, std::nullopt, 15, 15},  // nothing set
      {2, std::nullopt, 15, 2},    // taskset -c 0,1
      {15, 3u, 15, 3},             // a container's --cpus=3 (or 2.5)
      {2, 3u, 15, 2},              // both: the tighter
      {0, std::nullopt, 8, 8},     // the mask could not be read: the machine's processors
      {0, 4u, 8, 4},
      {1, std::nullopt, 64, 1},
      {0, std::nullopt, 0, 1},  // never none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usable_processors(c.affinity, c.quota, c.online), c.processors)
        << c.affinity << " in the mask, quota " << (c.quota ? std::to_string(*c.quota) : "none");
  }
}

// The threads of a driver, started by `wrapper`, once a task has started its pools.
int threads_of_driver(const std::string& wrapper) {
  ScratchDir dir;
  write_text(dir.file("in.txt"), "document_new\n");
  // The driver keeps reading until its input ends: the threads are counted after the answer.
  const std::string cmd = "(cat '" + dir.file("in.txt") + "'; while [ ! -s '" + dir.file("out.txt") +
                          "' ]; do sleep 0.05; done; ls /proc/$(cat '" + dir.file("pid") + "')/task | wc -l > '" +
                          dir.file("count") + "') | " + wrapper + " sh -c 'echo $$ > \"" + dir.file("pid") +
                          "\"; exec \"$0\"' '" + CV_DISPATCH_EXE + "' > '" + dir.file("out.txt") + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  EXPECT_EQ(read_text(dir.file("out.txt")).substr(0, 3), "ok\t");
  return std::stoi(read_text(dir.file("count")));
}

TEST(Processors, ThePoolsStartAThreadForEachProcessorTheProcessMayRunOn) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (!CPU_ISSET(0, &mine) || !CPU_ISSET(1, &mine)) GTEST_SKIP() << "this process may not run on processors 0 and 1";
  if (std::system("command -v taskset > /dev/null") != 0) GTEST_SKIP() << "taskset is missing";
  // On two processors: the driver's own thread, two workers of the runtime and one of the pool
  // (fewer when a quota allows only one).
  const unsigned two = std::min(2u, usable_processors());
  EXPECT_EQ(threads_of_driver("taskset -c 0,1"), static_cast<int>(1 + two + (two - 1)));
  // Without the mask: as many as this process may run on.
  const unsigned all = usable_processors();
  EXPECT_EQ(threads_of_driver(""), static_cast<int>(1 + all + (all - 1)));
}

}  // namespace
}  // namespace cv::app::test
