#pragma once
// How many processors the process may run on: the processors of its affinity mask (as `taskset`
// sets it), at most the whole processors that its control group's CPU-time quota allows (a
// container's `--cpus`), at least one. The thread pools are sized by it, so that a process that
// may use 3 of 15 cores starts 3 threads, not 15.

#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::app {

// The whole processors that a quota of `quota` microseconds of CPU time in each `period`
// allows, rounded up (150000 in 100000 is 2); none where there is no limit (a quota that is not
// positive, as a version-1 group's -1) or the period is not positive.
std::optional<unsigned> processors_of_quota(std::int64_t quota, std::int64_t period);

// The same from the text of a version-2 control group's "cpu.max": "max 100000" (no limit) or
// "150000 100000"; none for a text it does not understand.
std::optional<unsigned> processors_of_cpu_max(std::string_view text);

// The rule: the processors of the affinity mask (0 when they could not be counted: the machine's
// `online` instead), at most `quota`, at least one.
unsigned usable_processors(unsigned affinity, std::optional<unsigned> quota, unsigned online);

// The rule for this process now: its affinity mask, and the tightest quota of its control group
// and the groups above it (version 2, or version 1's "cpu" controller).
unsigned usable_processors();

}  // namespace cv::app
