// The program entry: start-up does everything; no argument or environment variable is read.
#include "lib/run.hpp"

int main() { cv::app::run(); }
