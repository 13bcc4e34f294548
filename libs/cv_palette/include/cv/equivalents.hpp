#pragma once
// Cross-brand equivalents: for a thread of one brand, its counterparts in the other two.
//
// The lookup (codes compared ignoring ASCII letter case):
//   1. the first row of the cross-reference table whose column for the source brand holds the
//      code (rows without a code in that column are passed over);
//   2. the colour of the first row of the source brand's catalogue with that code;
//   3. for each other brand in the order DMC, Anchor, Madeira: that row's code in the brand's
//      column if there is one; else, when the source colour is known, the code of the nearest
//      colour in the brand's catalogue (first row wins a tie); else nothing.
// A code in no cross-reference row and not in the source catalogue has no equivalents.
// The result never holds the source brand.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cv/brand.hpp"

namespace cv {

// One row of the cross-reference table: codes of threads that correspond. DMC is always present.
struct CrossReferenceRow {
  std::string_view dmc;
  std::optional<std::string_view> anchor;
  std::optional<std::string_view> madeira;

  // The code in the given brand's column, if any.
  std::optional<std::string_view> code(Brand brand) const;
};

// The 138 rows of the cross-reference table, in table order. A code may occur in several rows of
// its column; the first such row counts.
std::span<const CrossReferenceRow> cross_reference();

// A counterpart found by equivalents_with_source: the code points into the constant tables.
struct SourcedEquivalent {
  std::string_view code;
  Brand brand;
  bool operator==(const SourcedEquivalent&) const = default;
};

// The counterparts of thread `code` of brand `source` in the other two brands, 0 to 2 entries in
// brand order.
std::vector<SourcedEquivalent> equivalents_with_source(Brand source, std::string_view code);

// The same list as records for charts and replies: brand = display name ("DMC", "Anchor",
// "Madeira"), code = a copy of the code.
std::vector<EquivalentOwned> equivalents_owned(Brand source, std::string_view code);

}  // namespace cv
