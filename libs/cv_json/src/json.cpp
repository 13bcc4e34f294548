#include "cv/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cv/json_text.hpp"
#include "cv/utf8.hpp"

namespace cv::json {

namespace {

constexpr std::size_t kValueCost = cost::kValue;
constexpr std::size_t kObjectCost = cost::kObject;
constexpr std::size_t kArrayCost = cost::kArray;

// Builds the document from the library's parser while counting its depth, so that a deeply
// nested text is refused before it is built, and what it takes in memory (as the text reader
// counts it), so that a text that would take more than its length allows stops being built: the
// part built is freed, and the rest of the text is only checked. Stores the numbers written "-0"
// as minus zero: the lexer reports a number with a minus sign and neither fraction nor exponent as
// a signed integer, and only "-0" is one of value 0; every other number, "0" included, keeps the
// kind the lexer gives it. A repeated key keeps its last value.
class BoundedBuilder {
 public:
  BoundedBuilder(Value& root, int max_depth, std::size_t memory_limit)
      : root_(root), max_depth_(max_depth), memory_left_(memory_limit) {}

  bool null() { return charge(kValueCost) ? put(nullptr) : true; }
  bool boolean(bool v) { return charge(kValueCost) ? put(v) : true; }
  bool number_integer(std::int64_t v) {
    if (!charge(kValueCost)) return true;
    if (v == 0) return put(-0.0);
    return put(v);
  }
  bool number_unsigned(std::uint64_t v) { return charge(kValueCost) ? put(v) : true; }
  bool number_float(double v, const std::string&) { return charge(kValueCost) ? put(v) : true; }
  bool string(std::string& v) { return charge(cost::string(v.size())) ? put(std::move(v)) : true; }
  bool binary(Value::binary_t&) { return false; }
  bool key(std::string& k) {
    if (!charge(cost::member(k.size()))) return true;
    member_ = &TextReader::member_slot(stack_.back()->get_ref<Value::object_t&>(), k);
    return true;
  }

  bool start_object(std::size_t) {
    if (++depth_ > max_depth_) return too_deep();
    if (!charge(kObjectCost)) return true;
    stack_.push_back(place(Value::object()));
    return true;
  }
  bool end_object() {
    --depth_;
    if (!over_limit_) stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (++depth_ > max_depth_) return too_deep();
    if (!charge(kArrayCost)) return true;
    stack_.push_back(place(Value::array()));
    return true;
  }
  bool end_array() {
    --depth_;
    if (!over_limit_) stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Value::exception& ex) {
    if (message_.empty()) message_ = ex.what();
    return false;
  }

  const std::string& message() const { return message_; }
  bool over_limit() const { return over_limit_; }

 private:
  bool too_deep() {
    if (message_.empty()) message_ = "recursion limit exceeded";
    return false;
  }

  // Where a value goes: the root, the end of the open array, or the member last named.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& elements = top.get_ref<Value::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  template <class T>
  bool put(T&& v) {
    place(Value(std::forward<T>(v)));
    return true;
  }

  // Counts what the next part takes; false, from then on, once the document would take more than
  // its limit. The part built is freed then: nothing more is added to it.
  bool charge(std::size_t bytes) {
    if (over_limit_) return false;
    if (bytes <= memory_left_) {
      memory_left_ -= bytes;
      return true;
    }
    over_limit_ = true;
    stack_.clear();
    member_ = nullptr;
    release(root_);
    return false;
  }

  Value& root_;
  int max_depth_;
  int depth_ = 0;
  std::size_t memory_left_;
  bool over_limit_ = false;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
  std::string message_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The text reader: runs of plain characters are taken in bulk, where the library's lexer takes a
// string one character at a time. It builds the same document as the library, with the same
// memory count and depth limit.

bool TextReader::read_document(Value& root) {
  skip_space();
  if (!value(root, 0)) {
    release(root);
    return false;
  }
  skip_space();
  if (p_ != end_) {
    release(root);
    return false;
  }
  return true;
}

Value& TextReader::member_slot(Value::object_t& members, const std::string& key) {
  // A key past the last one so far (as in the sorted objects the writers make) goes at the end
  // without a search.
  Value& slot = !members.empty() && members.rbegin()->first < key
                    ? members.emplace_hint(members.end(), key, Value())->second
                    : members[key];
  slot = Value();
  return slot;
}

bool TextReader::value(Value& out, int depth) {
  skip_space();
  if (p_ == end_) return false;
  switch (*p_) {
    case '{': return object(out, depth + 1);
    case '[': return array(out, depth + 1);
    case '"': {
      std::string s;
      if (!string_from_quote(s) || !charge_string(s.size())) return false;
      out = std::move(s);
      return true;
    }
    case 't':
      if (!literal("true") || !charge_value()) return false;
      out = true;
      return true;
    case 'f':
      if (!literal("false") || !charge_value()) return false;
      out = false;
      return true;
    case 'n':
      if (!literal("null") || !charge_value()) return false;
      out = nullptr;
      return true;
    default: return number(out);
  }
}

bool TextReader::object(Value& out, int depth) {
  if (depth > max_depth_ || depth > kMostNesting || !charge_object()) return false;
  ++p_;
  out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  if (take('}')) return true;
  std::string key;
  for (;;) {
    key.clear();
    if (!string(key) || !charge_member(key.size()) || !take(':')) return false;
    if (!value(member_slot(members, key), depth)) return false;
    if (take('}')) return true;
    if (!take(',')) return false;
  }
}

bool TextReader::array(Value& out, int depth) {
  if (depth > max_depth_ || depth > kMostNesting || !charge_array()) return false;
  ++p_;
  out = Value::array();
  auto& elements = out.get_ref<Value::array_t&>();
  if (take(']')) return true;
  for (;;) {
    elements.emplace_back();
    if (!value(elements.back(), depth)) return false;
    if (take(']')) return true;
    if (!take(',')) return false;
  }
}

namespace {

// The length of the run of characters from `p` that stand for themselves in a string: printable
// ASCII other than the quotation mark and the backslash. Eight bytes at a time.
std::size_t plain_run(const char* p, const char* end) {
  const char* q = p;
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (end - q >= 8) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    const std::uint64_t special =
        ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w) | w;
    if (special & highs) break;
    q += 8;
  }
  while (q != end) {
    const auto c = static_cast<unsigned char>(*q);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++q;
  }
  return static_cast<std::size_t>(q - p);
}

}  // namespace

// Four hexadecimal digits after "\u".
bool TextReader::hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// A string from its opening quotation mark, into `s`. Raw bytes past ASCII must be well-formed
// UTF-8.
bool TextReader::string_from_quote(std::string& s) {
  ++p_;
  // Most strings are one plain run: made at their length at once.
  std::size_t run = plain_run(p_, end_);
  if (p_ + run != end_ && p_[run] == '"') {
    s.assign(p_, run);
    p_ += run + 1;
    return true;
  }
  for (;;) {
    s.append(p_, run);
    p_ += run;
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (++p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(s, cp);
          break;
        }
        default: return false;
      }
    } else if (c >= 0x80) {
      const utf8::Step step = utf8::next(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      if (!step.valid) return false;
      s.append(p_, step.length);
      p_ += step.length;
    } else {
      return false;  // a control character
    }
    run = plain_run(p_, end_);
  }
}

bool TextReader::int32(std::int32_t& out) {
  skip_space();
  const char* q = p_;
  const bool minus = q != end_ && *q == '-';
  if (minus) ++q;
  if (q == end_ || *q < '0' || *q > '9') return false;
  const char* digits = q;
  std::int64_t v = 0;
  if (*q == '0') {
    ++q;
  } else {
    while (q != end_ && *q >= '0' && *q <= '9' && q - digits < 11) v = v * 10 + (*q++ - '0');
  }
  if (q != end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E')) return false;
  if (minus) {
    if (v == 0) return false;
    v = -v;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  p_ = q;
  return true;
}

// A number as the library's lexer reads it: an integer when written without fraction or exponent
// and within 64 bits (unsigned without a minus sign), a double otherwise; "-0" is minus zero.
bool TextReader::number(Value& out) {
  const char* start = p_;
  const char* q = p_;
  const bool minus = q != end_ && *q == '-';
  if (minus) ++q;
  if (q == end_) return false;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q != end_ && *q >= '0' && *q <= '9') ++q;
  } else {
    return false;
  }
  bool whole = true;
  if (q != end_ && *q == '.') {
    whole = false;
    ++q;
    if (q == end_ || *q < '0' || *q > '9') return false;
    while (q != end_ && *q >= '0' && *q <= '9') ++q;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    whole = false;
    ++q;
    if (q != end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_ || *q < '0' || *q > '9') return false;
    while (q != end_ && *q >= '0' && *q <= '9') ++q;
  }
  if (!charge_value()) return false;
  p_ = q;
  if (whole) {
    if (minus) {
      std::int64_t i = 0;
      const auto r = std::from_chars(start, q, i);
      if (r.ec == std::errc() && r.ptr == q) {
        if (i == 0) {
          out = -0.0;
        } else {
          out = i;
        }
        return true;
      }
      if (r.ec != std::errc::result_out_of_range) return false;
    } else {
      std::uint64_t u = 0;
      const auto r = std::from_chars(start, q, u);
      if (r.ec == std::errc() && r.ptr == q) {
        out = u;
        return true;
      }
      if (r.ec != std::errc::result_out_of_range) return false;
    }
  }
  double d = 0;
  const auto r = std::from_chars(start, q, d);
  if (r.ec != std::errc() || r.ptr != q || !std::isfinite(d)) return false;
  out = d;
  return true;
}

namespace {

std::string trim_exception_text(std::string s) {
  // nlohmann's texts start with "[json.exception.parse_error.101] "; keep the readable part.
  if (!s.empty() && s[0] == '[') {
    auto close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  return s;
}

template <class T>
Read<T> read_integer(const Value& v, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return err(invalid_value(v, type_name));
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return err(invalid_value(v, type_name));
      }
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return err(invalid_value(v, type_name));
      }
    }
    return static_cast<T>(i);
  }
  return err(invalid_type(v, type_name));
}

}  // namespace

std::size_t document_memory_limit(std::size_t text_bytes) {
  constexpr std::size_t kPerByte = 16;
  constexpr std::size_t kBesides = std::size_t{64} << 20;
  if (text_bytes > (std::numeric_limits<std::size_t>::max() - kBesides) / kPerByte) {
    return std::numeric_limits<std::size_t>::max();
  }
  return kPerByte * text_bytes + kBesides;
}

Result<Value, ParseError> parse_document(std::string_view text, ParseOptions options) {
  auto not_json = [](std::string message) { return err(ParseError{ParseFailure::NotJson, std::move(message)}); };
  if (!options.allow_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return not_json("byte-order mark before the JSON text");
  }
  // The parser's lexer takes a NUL byte for the end of the input, so a text followed by NUL
  // bytes (a file padded with zeros) would pass. No JSON text holds one: outside a string it is
  // no token, and inside a string a control character must be escaped.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return not_json("invalid character NUL at byte " + std::to_string(nul));
  }
  const std::size_t limit = options.memory_limit.value_or(document_memory_limit(text.size()));
  Value root;
  try {
    if (TextReader(text, options.max_depth, limit).read_document(root)) return root;
  } catch (...) {
    release(root);
    throw;
  }
  // A text refused part-way, and memory that runs out, leave a partly built document, freed here
  // without allocating.
  try {
    BoundedBuilder sax(root, options.max_depth, limit);
    if (!Value::sax_parse(text.begin(), text.end(), &sax, Value::input_format_t::json, true)) {
      std::string msg = sax.message().empty() ? std::string("invalid JSON") : trim_exception_text(sax.message());
      release(root);
      return not_json(std::move(msg));
    }
    if (sax.over_limit()) {
      release(root);
      return err(ParseError{ParseFailure::TooLarge, "too many values for a text of " + std::to_string(text.size()) +
                                                        " bytes: its document would take more than " +
                                                        std::to_string(limit) + " bytes"});
    }
  } catch (...) {
    release(root);
    throw;
  }
  return root;
}

Result<Value, std::string> parse(std::string_view text, ParseOptions options) {
  auto r = parse_document(text, options);
  if (!r) return err(std::move(r).error().message);
  return std::move(r).value();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Shortest decimal text that reads back to the same value ("0.1", "1", "1e+30").
template <class F>
std::string format_shortest(F x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: {
      double d = v.get<double>();
      std::string s = format_shortest(d);
      if (std::isfinite(d) && s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Value::value_t::string: return "string " + quote(utf8::clipped(v.get_ref<const std::string&>()));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: break;
  }
  return "value";
}

Error missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

Error invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_desc(describe(found), expected);
}

Error invalid_type_desc(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return invalid_value_desc(describe(found), expected);
}

Error invalid_value_desc(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

Error unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  std::string msg = "unknown variant `" + utf8::clipped(given) + "`, expected ";
  if (names.empty()) {
    msg += "there are no variants";
  } else if (names.size() == 1) {
    msg += "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    msg += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  return {std::move(msg)};
}

// ---------------------------------------------------------------------------------------------

Read<std::uint8_t> read_u8(const Value& v) { return read_integer<std::uint8_t>(v, "u8"); }
Read<std::uint16_t> read_u16(const Value& v) { return read_integer<std::uint16_t>(v, "u16"); }
Read<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Read<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Read<std::int16_t> read_i16(const Value& v) { return read_integer<std::int16_t>(v, "i16"); }
Read<std::int32_t> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
Read<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

Read<double> read_f64(const Value& v) {
  if (!v.is_number()) return err(invalid_type(v, "f64"));
  return v.get<double>();
}

Read<float> read_f32(const Value& v) {
  if (!v.is_number()) return err(invalid_type(v, "f32"));
  double d = v.get<double>();
  float f = static_cast<float>(d);
  // A number too large for a finite f32 would become an infinity, which is written back as null
  // and makes the document unreadable: refuse it here.
  if (!std::isfinite(f)) return err(invalid_value(v, "f32"));
  return f;
}

Read<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Read<std::string> read_string(const Value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Read<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return err(std::move(s).error());
  return std::optional<std::string>(std::move(s).value());
}

Read<char32_t> read_char(const Value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a character"));
  const auto& s = v.get_ref<const std::string&>();
  auto cp = utf8::first(s);
  if (!cp || utf8::encoded_length(*cp) != s.size()) return err(invalid_value(v, "a character"));
  return *cp;
}

// ---------------------------------------------------------------------------------------------

Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names, VariantOptions options) {
  auto lookup = [&](const std::string& name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return err(unknown_variant(name, names));
  };
  if (v.is_string()) return lookup(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return err(invalid_value_desc("map", "map with a single key"));
    auto it = v.begin();
    auto r = lookup(it.key());
    if (!r) return r;
    const Value& inner = it.value();
    bool unit = inner.is_null() || (options.allow_empty_object && inner.is_object() && inner.empty());
    if (!unit) return err(invalid_type(inner, "unit variant"));
    return r;
  }
  return err(invalid_type(v, "string or map"));
}

// ---------------------------------------------------------------------------------------------

std::optional<Error> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                                 RecordForms forms) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) {
          if (auto e = fields[i].read(it.value())) return e;
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
    }
    return std::nullopt;
  }
  if (v.is_array() && forms == RecordForms::ObjectOrArray) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        if (fields[i].required) {
          return invalid_length(n, std::string(name) + " with " + std::to_string(fields.size()) + " elements");
        }
        continue;
      }
      if (auto e = fields[i].read(v[i])) return e;
    }
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(v, name);
}

// ---------------------------------------------------------------------------------------------

Out object_with_room(std::size_t members) {
  Out o = Out::object();
  o.get_ref<Out::object_t&>().reserve(members);
  return o;
}

Out f32(float x) {
  if (!std::isfinite(x)) return nullptr;
  // The shortest text that reads back as the same f32, stored as the double with that text, so
  // the document prints it unchanged ("0.1", not "0.10000000149011612").
  std::string s = format_shortest(x);
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

std::string dump_compact(const Out& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string dump_pretty(const Out& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

std::string dump_compact(Out&& v) {
  ReleaseOnExit<Out> released{v};
  return dump_compact(static_cast<const Out&>(v));
}

std::string dump_pretty(Out&& v) {
  ReleaseOnExit<Out> released{v};
  return dump_pretty(static_cast<const Out&>(v));
}

std::string quote(std::string_view s) {
  return Out(std::string(s)).dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace cv::json
