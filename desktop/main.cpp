// The program entry: start-up does everything; no argument is read.
#include "program/run.hpp"

int main() { cv::app::run(); }
