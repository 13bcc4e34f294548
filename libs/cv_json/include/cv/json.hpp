#pragma once
// Typed JSON reading and writing shared by every unit of the core.
//
// Reading: a JSON text is parsed whole into a document (`Value`, keys sorted, a repeated key keeps
// its last value); records are then read from it with the readers below, which produce the fixed
// message texts that project files and command replies report:
//   "missing field `{}`", "invalid type: {}, expected {}", "invalid value: {}, expected {}",
//   "invalid length {}, expected {}", "unknown variant `{}`, expected one of `a`, `b`, `c`".
// Writing: records build an `Out` (insertion-ordered) and are dumped compact (replies) or with
// two-space indentation (project files).

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/json_fwd.hpp"
#include "cv/result.hpp"

namespace cv::json {

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseOptions {
  // Containers may nest this deep; a container at depth max_depth + 1 is refused.
  int max_depth = 127;
  // A leading UTF-8 byte-order mark is refused (RFC 8259 text must not begin with one).
  bool allow_bom = false;
  // The most memory the document may take; none: the limit that the text's length sets
  // (document_memory_limit, below).
  std::optional<std::size_t> memory_limit = std::nullopt;
};

// Why a text was refused.
enum class ParseFailure {
  // Not exactly one JSON value followed only by white space: a syntax error, invalid UTF-8, a NUL
  // byte, a byte-order mark, or containers nested deeper than allowed.
  NotJson,
  // A JSON text whose document would take more memory than a text of its length may
  // (document_memory_limit): many small containers or strings in few bytes.
  TooLarge,
};

struct ParseError {
  ParseFailure failure = ParseFailure::NotJson;
  std::string message;
};

// The memory a document parsed from a text of `text_bytes` bytes may take: its values, strings,
// arrays and objects as the library lays them out, counted while they are built (the spare room
// of a growing array aside). Sixteen bytes for each byte of text and 64 MiB besides: the compact
// records the interface sends take up to about 13 per byte, a project file as written 6 at most,
// where a text of empty objects would take 27 and more.
std::size_t document_memory_limit(std::size_t text_bytes);

// Parses exactly one JSON value followed only by white space. The error tells why (above) and
// gives a short description of what went wrong and where (byte offset). A text whose document
// would exceed document_memory_limit is refused once it gets there, but is read to its end first,
// without building more, so that a text that is not JSON is always refused as such. Memory that
// runs out while parsing throws std::bad_alloc, the part already built freed without allocating
// (release, below). A number is an integer only when it is a whole number written without
// fraction or exponent that fits 64 bits; every other number, "-0" included (minus zero), is a
// floating-point value. A NUL byte anywhere is refused.
Result<Value, ParseError> parse_document(std::string_view text, ParseOptions options = {});

// The same with the error's description alone.
Result<Value, std::string> parse(std::string_view text, ParseOptions options = {});

// Frees the members of a document without allocating, leaving `v` an empty container (or the
// scalar it was). The library's own destructor first gathers a container's members into a new
// list, as long as the container, and a process that has run out of memory cannot get that list:
// a destructor that fails ends the process. This frees them bottom-up instead, recursing as deep
// as the document is nested (a parsed document at most ParseOptions::max_depth). For parsed
// documents (`Value`) and written ones (`Out`).
template <class J>
void release(J& v) noexcept {
  if (auto* a = v.template get_ptr<typename J::array_t*>()) {
    for (auto& e : *a) release(e);
    a->clear();
  } else if (auto* o = v.template get_ptr<typename J::object_t*>()) {
    for (auto& member : *o) release(member.second);
    o->clear();
  }
}

// Releases a document (above) when it goes out of scope, also while an exception unwinds.
template <class J>
struct ReleaseOnExit {
  J& v;
  ~ReleaseOnExit() { release(v); }
};

// Releases a document only when an exception unwinds past it: for one being built to be
// returned, which a failure part-way would otherwise leave to the library's destructor.
template <class J>
struct ReleaseOnThrow {
  J& v;
  int unwinding = std::uncaught_exceptions();
  ~ReleaseOnThrow() {
    if (std::uncaught_exceptions() > unwinding) release(v);
  }
};

// ---------------------------------------------------------------------------------------------
// Reader errors

// How a found value is named inside "invalid type" and "invalid value" texts:
//   null, boolean `true`, integer `5`, integer `-3`, floating point `1.5`, string "abc",
//   sequence, map.
std::string describe(const Value& v);

Error missing_field(std::string_view key);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_type_desc(std::string_view found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_value_desc(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
// "unknown variant `{}`, expected one of `a`, `b`, `c`" (or "expected `a`" for a single name,
// "there are no variants" for none).
Error unknown_variant(std::string_view given, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------------
// Scalars. Integers are accepted only when written as integers (no fraction, no exponent) and in
// range; the expectation names the type ("u8", "u16", "u32", "u64", "i16", "i32", "i64").
// A 32-bit float takes any JSON number; a value that does not fit a finite f32 is refused
// ("invalid value: …, expected f32").

Read<std::uint8_t> read_u8(const Value& v);
Read<std::uint16_t> read_u16(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<std::uint64_t> read_u64(const Value& v);
Read<std::int16_t> read_i16(const Value& v);
Read<std::int32_t> read_i32(const Value& v);
Read<std::int64_t> read_i64(const Value& v);
Read<float> read_f32(const Value& v);
Read<double> read_f64(const Value& v);
Read<bool> read_bool(const Value& v);                                   // expectation "a boolean"
Read<std::string> read_string(const Value& v);                          // expectation "a string"
Read<std::optional<std::string>> read_optional_string(const Value& v);  // a string, or null for none
// One Unicode scalar value given as a string of exactly one character ("a character").
Read<char32_t> read_char(const Value& v);

// A value that may be null: null gives nothing, anything else is read by `inner`.
template <class T, class F>
Read<std::optional<T>> read_nullable(const Value& v, F&& inner) {
  if (v.is_null()) return std::optional<T>{};
  auto r = inner(v);
  if (!r) return err(std::move(r).error());
  return std::optional<T>(std::move(r).value());
}

// ---------------------------------------------------------------------------------------------
// Sequences

// A JSON array of any length ("a sequence"); the first refused element refuses the list.
template <class T, class F>
Read<std::vector<T>> read_seq(const Value& v, F&& elem) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = elem(e);
    if (!r) return err(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// A JSON object as a map from its keys to its values read by `elem` ("a map"); the first refused
// value refuses the map.
template <class T, class F>
Read<std::map<std::string, T>> read_map(const Value& v, F&& elem) {
  if (!v.is_object()) return err(invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = elem(it.value());
    if (!r) return err(std::move(r).error());
    out.emplace_hint(out.end(), it.key(), std::move(r).value());  // the document's keys are sorted
  }
  return out;
}

// A JSON array of exactly N elements ("an array of length N"; more elements: "fewer elements in
// array"). `expected` replaces the expectation, e.g. "a tuple of size 2".
template <class T, std::size_t N, class F>
Read<std::array<T, N>> read_fixed(const Value& v, F&& elem, std::string_view expected = {}) {
  std::string exp = expected.empty() ? "an array of length " + std::to_string(N) : std::string(expected);
  if (!v.is_array()) return err(invalid_type(v, exp));
  std::array<T, N> out{};
  std::size_t i = 0;
  for (const auto& e : v) {
    if (i == N) return err(invalid_length(v.size(), "fewer elements in array"));
    auto r = elem(e);
    if (!r) return err(std::move(r).error());
    out[i++] = std::move(r).value();
  }
  if (i < N) return err(invalid_length(i, exp));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Enumerations: a string holding one of `names`, or an object with exactly one key, the name,
// whose value is null (or, with allow_empty_object, an empty object).
//   name outside the set:       "unknown variant `x`, expected one of `a`, `b`, `c`"
//   object with 0 or 2+ keys:   "invalid value: map, expected map with a single key"
//   other JSON kinds:           "invalid type: …, expected string or map"
//   one key with another value: "invalid type: …, expected unit variant"
// Returns the index of the name.
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names, VariantOptions options = {});

// ---------------------------------------------------------------------------------------------
// Records

// One field of a record: its key, whether it must be present, and the reader that stores it.
struct Field {
  std::string_view key;
  bool required;
  std::function<std::optional<Error>(const Value&)> read;
};

enum class RecordForms { ObjectOrArray, ObjectOnly };

// Reads a record from an object, or (unless ObjectOnly) from an array of its field values in
// field order. `name` is the record's name in messages ("struct Pattern"; length errors add
// " with N elements", N being the field count).
//
// Object: present keys are read in ascending key order (the document's order); unknown keys are
// ignored; the first refused value ends the reading; then the first absent required field in
// field order is reported as "missing field `{}`".
// Array: elements are read in field order; running out before a required field gives
// "invalid length {n}, expected struct X with N elements"; extra elements give
// "invalid length {len}, expected fewer elements in array".
// Anything else: "invalid type: …, expected struct X".
// Optional fields that are absent are left as the caller initialised them.
std::optional<Error> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                                 RecordForms forms = RecordForms::ObjectOrArray);

// Convenience: a Field that reads with `reader` (returning Read<T>) into `*target`.
template <class T, class F>
Field field(std::string_view key, bool required, T* target, F reader) {
  return Field{key, required, [target, reader](const Value& v) -> std::optional<Error> {
                 auto r = reader(v);
                 if (!r) return std::move(r).error();
                 *target = std::move(r).value();
                 return std::nullopt;
               }};
}

// ---------------------------------------------------------------------------------------------
// Writing

// An empty object with room for `members` members. Each time an object grows, the members it
// holds are copied whole, contents and all (an object's member cannot be moved), so a record that
// holds a large member (a chart's cells, a layer's paint edits, a photo's text) is made with room
// for all its members first.
Out object_with_room(std::size_t members);

// A 32-bit float as a JSON number that prints in the shortest form reading back to the same f32
// (0.1f prints "0.1", 1.0f prints "1.0"); a non-finite value becomes null.
Out f32(float x);

// Compact text: no white space between tokens; non-ASCII characters raw; invalid UTF-8 replaced.
std::string dump_compact(const Out& v);
// Two spaces per level, one member or element per line, empty containers "{}" / "[]" on the
// key's line, no trailing newline.
std::string dump_pretty(const Out& v);
// The same for a document handed over to be written once: it is released (above) when written,
// or when memory runs out while it is written.
std::string dump_compact(Out&& v);
std::string dump_pretty(Out&& v);

// A JSON string literal for `s` (quotes included), escaped as the writers do.
std::string quote(std::string_view s);

}  // namespace cv::json
