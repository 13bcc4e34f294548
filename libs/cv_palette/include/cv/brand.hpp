#pragma once
// Thread brands and cross-brand equivalents as chart records carry them.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "cv/json_fwd.hpp"

namespace cv {

// In this order: the order in which equivalents are listed.
enum class Brand : std::uint8_t { Dmc = 0, Anchor = 1, Madeira = 2 };

inline constexpr std::array<Brand, 3> kBrands = {Brand::Dmc, Brand::Anchor, Brand::Madeira};
inline constexpr std::array<std::string_view, 3> kBrandJsonNames = {"dmc", "anchor", "madeira"};
inline constexpr std::array<std::string_view, 3> kBrandDisplayNames = {"DMC", "Anchor", "Madeira"};

inline std::string_view brand_json_name(Brand b) { return kBrandJsonNames[static_cast<int>(b)]; }
inline std::string_view brand_display_name(Brand b) { return kBrandDisplayNames[static_cast<int>(b)]; }

// A thread of a chart named by its code: a thread of the chart's own brand by its code ("310"), a
// thread of another brand by that brand's display name, a space and its code ("DMC 725"), as the
// interface composes charts of threads of several brands.
struct BrandedCode {
  Brand brand = Brand::Dmc;
  std::string_view code;
};
inline BrandedCode branded_code(Brand chart_brand, std::string_view code) {
  for (Brand b : kBrands) {
    const std::string_view name = brand_display_name(b);
    if (b != chart_brand && code.size() > name.size() + 1 && code.substr(0, name.size()) == name &&
        code[name.size()] == ' ') {
      return {b, code.substr(name.size() + 1)};
    }
  }
  return {chart_brand, code};
}

// Reads a brand from its JSON name or a one-key object {"anchor": null}.
json::Read<Brand> read_brand(const json::Value& v, json::VariantOptions options = {});
json::Out brand_to_json(Brand b);

// The counterpart of a thread in another brand; `brand` holds the display name ("Anchor").
struct EquivalentOwned {
  std::string brand;
  std::string code;
  bool operator==(const EquivalentOwned&) const = default;
};

json::Out equivalent_to_json(const EquivalentOwned& e);
// A thread's equivalents as every reply and chart record writes them: an array of
// {"brand", "code"} objects in the order held.
json::Out equivalents_to_json(std::span<const EquivalentOwned> list);
// `record` names it in messages: the project file's "struct EquivalentOwned", or the name the
// interface's form of a chart gives it.
json::Read<EquivalentOwned> equivalent_from_json(const json::Value& v,
                                                 std::string_view record = "struct EquivalentOwned");

}  // namespace cv
