// The program entry: start-up does everything; no argument or environment variable is read.
#include "program/run.hpp"

int main() { cv::app::run(); }
