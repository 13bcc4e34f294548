#pragma once
// Dispatch over a std::variant that the compiler checks is complete.
//
// `std::visit(Overloaded{...}, v)` with one lambda per alternative, and no lambda that takes any
// type: an alternative added to the variant then fails to compile at every visit until it is
// handled there.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

namespace cv {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The alternative of `Variant` at position `index`, default-made: a variant chosen by a number
// read from a file, to be filled in by a visit. Nothing for a position past the last alternative.
template <class Variant>
std::optional<Variant> variant_at(std::size_t index) {
  constexpr std::size_t n = std::variant_size_v<Variant>;
  if (index >= n) return std::nullopt;
  return [index]<std::size_t... I>(std::index_sequence<I...>) {
    constexpr std::array<Variant (*)(), n> make{+[]() { return Variant(std::in_place_index<I>); }...};
    return make[index]();
  }
  (std::make_index_sequence<n>{});
}

}  // namespace cv
