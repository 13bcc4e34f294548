// The fast readers of project files against the ways they shortcut:
// - a project file read straight from its text (from_json_bytes) must give what the general way
//   gives (from_json_bytes_through_document): the same project, or the same refusal;
// - a document the text reader builds, and one parse_document gives (the text reader's, or the
//   library's lexer's when the text reader gives up), must be the one the library's own parser
//   builds from the same text, the numbers written "-0" aside (minus zero here, the integer 0
//   there).
// Any difference aborts with both answers.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cv/doc.hpp"
#include "cv/json.hpp"
#include "cv/json_text.hpp"

namespace {

using cv::json::Value;

// Whether `ours` (the text reader's) is `theirs` (the library's).
bool same_document(const Value& ours, const Value& theirs) {
  if (theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<std::int64_t>() == 0) {
    return ours.is_number_float() && ours.get<double>() == 0 && std::signbit(ours.get<double>());
  }
  if (ours.type() != theirs.type()) return false;
  if (ours.is_number_float()) {
    const double a = ours.get<double>(), b = theirs.get<double>();
    return a == b && std::signbit(a) == std::signbit(b);
  }
  if (ours.is_array()) {
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (!same_document(ours[i], theirs[i])) return false;
    }
    return true;
  }
  if (ours.is_object()) {
    if (ours.size() != theirs.size()) return false;
    for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b) {
      if (a.key() != b.key() || !same_document(a.value(), b.value())) return false;
    }
    return true;
  }
  return ours == theirs;
}

std::string answer(const cv::Result<cv::Project, cv::DocError>& r) {
  if (!r) return "refused: " + cv::display(r.error());
  auto written = cv::to_json_bytes(*r);
  return written ? "opened: " + *written : "opened, not writable: " + cv::display(written.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto fast = cv::from_json_bytes(text);
  const auto general = cv::from_json_bytes_through_document(text);
  const bool same = fast ? general && *fast == *general : !general && fast.error() == general.error();
  if (!same) {
    std::fprintf(stderr, "the project reader differs from the general way\n  fast:    %s\n  general: %s\n",
                 answer(fast).c_str(), answer(general).c_str());
    std::abort();
  }

  // The text reader alone, and the parser with its fall-back to the library's lexer, against
  // the library's own parser.
  Value theirs;
  bool parsed_theirs = false;
  auto against_library = [&](const Value& ours, const char* which) {
    if (!parsed_theirs) {
      theirs = Value::parse(text, nullptr, false);
      parsed_theirs = true;
    }
    if (theirs.is_discarded() || !same_document(ours, theirs)) {
      std::fprintf(stderr, "%s gives another document than the library's\n  ours:    %s\n  theirs:  %s\n", which,
                   ours.dump().c_str(), theirs.is_discarded() ? "refused" : theirs.dump().c_str());
      std::abort();
    }
  };
  Value ours;
  if (cv::json::TextReader(text, 127, cv::json::document_memory_limit(size)).read_document(ours)) {
    against_library(ours, "the text reader");
  }
  cv::json::release(ours);
  if (auto document = cv::json::parse_document(text)) {
    against_library(*document, "parse_document");
    cv::json::release(*document);
  }
  if (parsed_theirs) cv::json::release(theirs);
  return 0;
}
