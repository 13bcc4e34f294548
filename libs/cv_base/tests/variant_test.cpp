#include "cv/variant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = std::variant<int, std::string, double>;

// A kind number read from a file names an alternative, default-made; a number past the last
// alternative is answered with nothing, in every build.
TEST(VariantAt, MakesTheAlternativeAtItsPositionAndNothingPastTheEnd) {
  for (std::size_t i = 0; i < std::variant_size_v<Kind>; ++i) {
    auto made = cv::variant_at<Kind>(i);
    ASSERT_TRUE(made.has_value()) << i;
    EXPECT_EQ(made->index(), i);
  }
  EXPECT_EQ(std::get<std::string>(*cv::variant_at<Kind>(1)), "");
  for (std::size_t past : {std::size_t{3}, std::size_t{4}, std::size_t{1} << 40}) {
    EXPECT_FALSE(cv::variant_at<Kind>(past).has_value()) << past;
  }
}

}  // namespace
