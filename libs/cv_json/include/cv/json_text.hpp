#pragma once
// A JSON text read a token at a time, for readers that take a file's records straight from its
// text instead of from a parsed document. It reads by the rules of parse_document (cv/json.hpp):
// the same strings, escapes and numbers, the same depth limit, and the same memory count, so that
// a reader built on it can charge its records what the document would have taken and give up
// where the document would have been refused. It gives up (false) at the first thing it does not
// take as it stands, leaving the answer to parse_document: a text that is not JSON, is nested too
// deep or takes more than its limit, or a number whose conversion it does not match exactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/json.hpp"

namespace cv::json {

// What the parts of a parsed document take on the heap, as the library lays them out: each value
// is a slot in its array or its object's node; a string, an array and an object are held through
// a pointer to a block of their own, and a string longer than its in-place room has a second
// block for its characters. A block of the allocator holds a word of its own and is rounded up to
// 16 bytes, 32 at least. parse_document counts these.
namespace cost {

constexpr std::size_t heap_block(std::size_t n) {
  const std::size_t rounded = (n + 8 + 15) / 16 * 16;
  return rounded < 32 ? 32 : rounded;
}
constexpr std::size_t kInPlaceChars = 15;  // the characters a std::string holds without a block
constexpr std::size_t characters(std::size_t length) { return length > kInPlaceChars ? heap_block(length + 1) : 0; }

constexpr std::size_t kValue = sizeof(Value);
constexpr std::size_t kArray = kValue + heap_block(sizeof(Value::array_t));
constexpr std::size_t kObject = kValue + heap_block(sizeof(Value::object_t));
constexpr std::size_t string(std::size_t length) {
  return kValue + heap_block(sizeof(Value::string_t)) + characters(length);
}
// A member's node in its object's tree: four words of links, the key and the value; the value's
// slot is charged with the value.
constexpr std::size_t member(std::size_t key_length) {
  return heap_block(4 * sizeof(void*) + sizeof(Value::object_t::value_type)) - sizeof(Value) + characters(key_length);
}

}  // namespace cost

class TextReader {
 public:
  TextReader(std::string_view text, int max_depth, std::size_t memory_limit)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_depth_(max_depth),
        memory_left_(memory_limit) {}

  // The whole text as one document: what parse_document gives when it reads the text in one
  // pass. When not, `root` is left released.
  bool read_document(Value& root);

  // One value at the reading point into `out`, charged; `depth` is the nesting of the container
  // that holds it (0 for a text's top value).
  bool value(Value& out, int depth);

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  // The bytes of the text read so far, and those left.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  // Whether the next character, after white space, is `c`; it is taken when it is.
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // A string, after white space; not charged.
  bool string(std::string& s) {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    return string_from_quote(s);
  }
  // The word null, after white space; not charged.
  bool null_word() {
    skip_space();
    return literal("null");
  }
  // Whether the next value, after white space, is a string.
  bool at_string() {
    skip_space();
    return p_ != end_ && *p_ == '"';
  }
  // An integer of 32 bits written as one (no fraction, no exponent, not "-0", which the
  // document holds as minus zero), after white space; not charged.
  bool int32(std::int32_t& out);

  // What the parts of a document take, as parse_document counts them; false, and nothing
  // charged, once the document would take more than its limit.
  bool charge_value() { return charge(cost::kValue); }
  bool charge_string(std::size_t length) { return charge(cost::string(length)); }
  bool charge_member(std::size_t key_length) { return charge(cost::member(key_length)); }
  bool charge_object() { return charge(cost::kObject); }
  bool charge_array() { return charge(cost::kArray); }

  // A member's place in an object of the document: a repeated key keeps its last value, in its
  // sorted place; the slot is emptied.
  static Value& member_slot(Value::object_t& members, const std::string& key);

 private:
  // Deeper containers are left to the library, whose parser keeps its own stack.
  static constexpr int kMostNesting = 512;

  bool charge(std::size_t bytes) {
    if (bytes > memory_left_) return false;
    memory_left_ -= bytes;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool object(Value& out, int depth);
  bool array(Value& out, int depth);
  bool hex4(std::uint32_t& out);
  bool string_from_quote(std::string& s);
  bool number(Value& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  std::size_t memory_left_;
};

}  // namespace cv::json
