#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cv/doc.hpp"

namespace cv {
inline void PrintTo(const DocError& e, std::ostream* os) { *os << display(e); }
}  // namespace cv

namespace cv::test {

inline std::string fixture_path(const std::string& name) {
  return std::string(CV_TEST_DATA_DIR) + "/tests/fixtures/" + name;
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A version-4 file around the given project object text.
inline std::string v4_file(const std::string& project) {
  return R"({"version": 4, "magic": "corvane", "project": )" + project + "}";
}

// A valid project object whose layers array holds the given layer texts.
inline std::string project_with_layers(const std::string& layers) {
  return R"({"title": "T", "fabric_count": 14, "canvas": [10, 10], "layers": [)" + layers +
         R"(], "created_at": "@1", "modified_at": "@2"})";
}

inline std::string error_text(const Result<Project, DocError>& r) {
  return r ? std::string("<ok>") : display(r.error());
}

}  // namespace cv::test
