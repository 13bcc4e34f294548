#pragma once
// The process's signal set-up at start, shared by every program that runs the commands.

namespace cv::app {

// Has a write past a file-size limit (RLIMIT_FSIZE, some quotas) fail with EFBIG, so that the
// save is refused, instead of ending the process with SIGXFSZ. Called once at start-up by every
// program that runs the commands.
void ignore_file_size_signal();

}  // namespace cv::app
