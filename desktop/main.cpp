// The program entry: start-up does everything (after the heap's one restart); no argument is read.
#include "program/heap.hpp"
#include "program/run.hpp"

int main() {
  cv::app::restart_with_large_pages();
  cv::app::run();
}
