#pragma once
// The number texts and the rounding of the materials report (internal to the unit).

#include <string>

namespace cv::materials {

// Shortest decimal text that reads back to the same double, never with an exponent
// (1e21 -> "1000000000000000000000", 1.5 -> "1.5", 2.0 -> "2"); "NaN", "inf", "-inf".
std::string format_f64_plain(double x);
// x rounded to `decimals` places in fixed notation, exact ties to the even neighbour
// (833.5 -> "834" with 0 decimals, 1.5 -> "1.5" with 1).
std::string format_f64_fixed(double x, int decimals);
// Multiply by 100, round halves away from zero, divide by 100.
double round2(double x);

}  // namespace cv::materials
