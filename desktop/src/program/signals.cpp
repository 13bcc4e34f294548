/*
 * Ignores SIGXFSZ, so an oversized write fails instead of ending the process.
 */
#include "program/signals.hpp"

#include <csignal>

namespace cv::app {

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace cv::app
