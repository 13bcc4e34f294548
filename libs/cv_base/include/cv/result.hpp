/*
 * Holds either a T (variant index 0) or an E (index 1). err wraps an error so that the constructor
 * can tell it from a value, and callers test ok before reading either side.
 */
#pragma once
// A value or an error, returned across unit boundaries in place of exceptions.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace cv {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Takes an Err<F> for any F convertible to E: err("no file") gives Err<const char*>, which
  // becomes a std::string error.
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    // Only an assert guards the side read here; with asserts off, as under NDEBUG, std::get throws
    // std::bad_variant_access instead.
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// A success that carries no value.
struct Unit {};

}  // namespace cv
