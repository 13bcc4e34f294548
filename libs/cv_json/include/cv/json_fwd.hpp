#pragma once
// The names of the JSON layer that record headers need in their declarations, without the
// JSON library itself: include "cv/json.hpp" where values are read or written.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "cv/result.hpp"

namespace cv::json {

using Value = nlohmann::json;        // parsed documents: sorted keys
using Out = nlohmann::ordered_json;  // written documents: keys in the order they were added

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Read = Result<T, Error>;

struct VariantOptions {
  // Accept {"name": {}} as well as {"name": null}.
  bool allow_empty_object = false;
};

}  // namespace cv::json
