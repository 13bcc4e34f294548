// Opening arbitrary bytes as a project file must never crash, and whatever opens must save and
// open again unchanged, byte for byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cv/doc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto project = cv::from_json_bytes(bytes);
  if (!project) {
    if (cv::display(project.error()).empty()) std::abort();
    return 0;
  }
  auto written = cv::to_json_bytes(*project);
  if (!written) {
    std::fprintf(stderr, "an opened project could not be saved: %s\n", cv::display(written.error()).c_str());
    std::abort();
  }
  auto again = cv::from_json_bytes(*written);
  if (!again || !(*again == *project)) {
    std::fprintf(stderr, "a saved project did not open as it was saved\n");
    std::abort();
  }
  auto rewritten = cv::to_json_bytes(*again);
  if (!rewritten || *rewritten != *written) {
    std::fprintf(stderr, "saving an unchanged project changed the bytes\n");
    std::abort();
  }
  return 0;
}
