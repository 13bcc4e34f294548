// A current project file read straight from its text. The bulk of a large project is its layers'
// paint edits, backstitches and French knots: they are read into their records as the text is
// read, and never held as a parsed document; everything else is. Whatever this reader does not
// take as it stands, it leaves to the general way, which then gives the answer (and every
// refusal's text). So the memory it charges is what the document would have taken: a text the
// general way refuses as too large is never taken here.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/doc_json.hpp"
#include "cv/json_text.hpp"
#include "doc_read.hpp"

namespace cv {

namespace {

using json::TextReader;
using json::Value;

// A layer's records read from the text, and which of their keys it had.
struct LayerRecords {
  PixelEdits pixel_edits;
  std::vector<BackstitchSegment> backstitches;
  std::vector<FrenchKnotPoint> french_knots;
  bool has_edits = false;
  bool has_backstitches = false;
  bool has_knots = false;
};

// What a member reader did with a member: read its value, gave up, or left it to be read into
// the document.
enum class Taken { Read, GaveUp, Left };

struct ProjectText {
  TextReader reader;
  std::vector<LayerRecords> layers;
  std::size_t elements = 0;

  // Counts one more element; false past what a project may hold.
  bool count_element() { return ++elements <= kMaxProjectElements; }

  // An object at the reading point into `out` (at nesting `depth`), each member offered to
  // `member` first.
  template <class F>
  bool object(Value& out, int depth, F&& member) {
    if (!reader.take('{') || !reader.charge_object()) return false;
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    if (reader.take('}')) return true;
    std::string key;
    for (;;) {
      key.clear();
      if (!reader.string(key) || !reader.charge_member(key.size()) || !reader.take(':')) return false;
      const Taken taken = member(key, members);
      if (taken == Taken::GaveUp) return false;
      if (taken == Taken::Left && !reader.value(TextReader::member_slot(members, key), depth)) return false;
      if (reader.take('}')) return true;
      if (!reader.take(',')) return false;
    }
  }

  // The members of an object of fixed keys, each read by `member` (false: given up); every key
  // of `keys` exactly once, no other.
  template <std::size_t N, class F>
  bool record(const std::array<std::string_view, N>& keys, F&& member) {
    if (!reader.take('{') || !reader.charge_object()) return false;
    std::array<bool, N> seen{};
    std::string key;
    for (std::size_t n = 0; n < N; ++n) {
      if (n > 0 && !reader.take(',')) return false;
      key.clear();
      if (!reader.string(key) || !reader.charge_member(key.size()) || !reader.take(':')) return false;
      std::size_t i = 0;
      while (i < N && keys[i] != key) ++i;
      if (i == N || seen[i] || !member(i)) return false;
      seen[i] = true;
    }
    return reader.take('}');
  }

  // Room for one more record in `out`, a list read from the text since `from`. A long list takes
  // room at once for as many records as the rest of the text would hold written as those so far
  // (most of a large file is one such list), so that a list of a million records is not held
  // twice over while it grows. Room it did not use, when the list ends, is given back.
  template <class T>
  void make_room(std::vector<T>& out, std::size_t from) {
    if (out.size() < out.capacity() || out.size() < 64) return;
    const std::size_t per_record = std::max<std::size_t>(1, (reader.offset() - from) / out.size());
    const std::size_t expected = out.size() + reader.left() / per_record;
    out.reserve(std::max(expected + expected / 64, 2 * out.capacity()));
  }
  template <class T>
  static void give_back_room(std::vector<T>& out) {
    if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
  }

  // A list of records, each read by `element` into `out`.
  template <class T, class F>
  bool list(std::vector<T>& out, F&& element) {
    const std::size_t from = reader.offset();
    if (!reader.take('[') || !reader.charge_array()) return false;
    if (reader.take(']')) return true;
    for (;;) {
      make_room(out, from);
      if (!element(out.emplace_back()) || !count_element()) return false;
      if (reader.take(']')) {
        give_back_room(out);
        return true;
      }
      if (!reader.take(',')) return false;
    }
  }

  bool int32(std::int32_t& out) { return reader.int32(out) && reader.charge_value(); }

  bool string(std::string& out) { return reader.string(out) && reader.charge_string(out.size()); }

  bool vertex(GridPoint& out) {
    return reader.take('[') && reader.charge_array() && int32(out[0]) && reader.take(',') && int32(out[1]) &&
           reader.take(']');
  }

  // Cell keys, each to a thread code or null.
  bool pixel_edits(PixelEdits& out) {
    if (!reader.take('{') || !reader.charge_object()) return false;
    if (reader.take('}')) return true;
    for (;;) {
      std::string key;
      if (!reader.string(key) || !reader.charge_member(key.size()) || !reader.take(':')) return false;
      std::optional<std::string> code;
      if (reader.at_string()) {
        if (!string(code.emplace())) return false;
      } else if (!reader.null_word() || !reader.charge_value()) {
        return false;
      }
      // A repeated key keeps its last value, as in the document. A key past the last one (as
      // the writer orders them) goes at the end without a search.
      const std::size_t held = out.size();
      auto it = out.try_emplace(out.end(), std::move(key), std::move(code));
      if (out.size() == held) {
        it->second = std::move(code);
      } else if (!count_element()) {
        return false;
      }
      if (reader.take('}')) return true;
      if (!reader.take(',')) return false;
    }
  }

  bool backstitches(std::vector<BackstitchSegment>& out) {
    static constexpr std::array<std::string_view, 3> kKeys = {"a", "b", "color_code"};
    return list(out, [&](BackstitchSegment& s) {
      return record(kKeys, [&](std::size_t i) {
        return i == 0 ? vertex(s.a) : i == 1 ? vertex(s.b) : string(s.color_code);
      });
    });
  }

  bool french_knots(std::vector<FrenchKnotPoint>& out) {
    static constexpr std::array<std::string_view, 3> kKeys = {"x", "y", "color_code"};
    return list(out, [&](FrenchKnotPoint& k) {
      return record(kKeys, [&](std::size_t i) {
        return i == 0 ? int32(k.x) : i == 1 ? int32(k.y) : string(k.color_code);
      });
    });
  }

  // A layer object: its records read here, the rest into `out`.
  bool layer(Value& out, LayerRecords& records) {
    return object(out, 4, [&](const std::string& key, Value::object_t&) {
      auto read_once = [](bool& had, bool read) {
        if (had || !read) return Taken::GaveUp;
        had = true;
        return Taken::Read;
      };
      if (key == "pixel_edits") return read_once(records.has_edits, pixel_edits(records.pixel_edits));
      if (key == "backstitches") return read_once(records.has_backstitches, backstitches(records.backstitches));
      if (key == "french_knots") return read_once(records.has_knots, french_knots(records.french_knots));
      return Taken::Left;
    });
  }

  bool layer_list(Value& out) {
    if (!reader.take('[') || !reader.charge_array()) return false;
    out = Value::array();
    auto& elements = out.get_ref<Value::array_t&>();
    if (reader.take(']')) return true;
    for (;;) {
      if (layers.size() == kMaxProjectLayers) return false;
      if (!layer(elements.emplace_back(), layers.emplace_back())) return false;
      if (reader.take(']')) return true;
      if (!reader.take(',')) return false;
    }
  }

  // An object whose member `key` is read by `read` into its place, the rest into `out`; a `key`
  // given twice is left to the general way.
  template <class F>
  bool object_reading(Value& out, int depth, std::string_view key, F&& read) {
    bool had = false;
    return object(out, depth, [&](const std::string& k, Value::object_t& members) {
      if (k != key) return Taken::Left;
      if (had || !read(TextReader::member_slot(members, k))) return Taken::GaveUp;
      had = true;
      return Taken::Read;
    });
  }

  bool project(Value& out) {
    return object_reading(out, 2, "layers", [&](Value& layers) { return layer_list(layers); });
  }

  bool envelope(Value& out) {
    return object_reading(out, 1, "project", [&](Value& project) { return this->project(project); });
  }
};

}  // namespace

std::optional<Project> project_from_text(std::string_view text) {
  ProjectText in{TextReader(text, kFileDepth, json::document_memory_limit(text.size())), {}, 0};
  Value document;
  json::ReleaseOnExit<Value> released{document};
  if (!in.envelope(document)) return std::nullopt;
  in.reader.skip_space();
  if (!in.reader.at_end() || stored_version(document) != kProjectFormatVersion) return std::nullopt;
  auto read = project_from_document(document, in.elements);
  if (!read || read->layers.size() != in.layers.size()) return std::nullopt;
  for (std::size_t i = 0; i < in.layers.size(); ++i) {
    Layer& l = read->layers[i];
    l.pixel_edits = std::move(in.layers[i].pixel_edits);
    l.backstitches = std::move(in.layers[i].backstitches);
    l.french_knots = std::move(in.layers[i].french_knots);
  }
  return std::move(*read);
}

}  // namespace cv
