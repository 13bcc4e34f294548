// Reading version-3 project files and converting them into the current project.
//
// Version 3 had only image layers; texts and stamps were two lists of free-form objects and the
// hand-painted stitches one map for the whole project. Texts and stamps become text and symbol
// layers, the paint map a last blank layer "v3-paint".

#include <cmath>
#include <limits>

#include "cv/doc_json.hpp"
#include "cv/json.hpp"

namespace cv {

namespace {

using json::Field;
using json::Read;
using json::Value;

struct V3ImageLayer {
  std::string id;
  std::string name;
  bool visible = true;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  SourceImage source;
  QuantizeParams params;
  std::optional<Pattern> pattern;
  bool chart_unreadable = false;
};

struct V3Project {
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  Brand brand = Brand::Dmc;
  Canvas canvas;
  std::vector<V3ImageLayer> layers;
  // The elements stay generic values inside the parsed document, which outlives them.
  std::vector<const Value*> text_elements;
  std::vector<const Value*> stamp_elements;
  std::map<std::string, std::string> pixel_edits;
  std::string created_at;
  std::string modified_at;
};

Read<V3ImageLayer> v3_image_layer_from_json(const Value& v) {
  // In the array form every field is given, a missing chart as null.
  if (v.is_array() && v.size() < 8) return err(json::invalid_length(v.size(), "struct V3ImageLayer with 8 elements"));
  V3ImageLayer l;
  const Field fields[] = {
      json::field("id", true, &l.id, json::read_string),
      json::field("name", true, &l.name, json::read_string),
      json::field("visible", false, &l.visible, json::read_bool),
      json::field("offset_x", true, &l.offset_x, json::read_i32),
      json::field("offset_y", true, &l.offset_y, json::read_i32),
      json::field("source", true, &l.source, source_image_from_json),
      json::field("params", true, &l.params, [](const Value& x) { return params_from_json(x); }),
      stored_chart_field(&l.pattern, &l.chart_unreadable),
  };
  if (auto e = json::read_record(v, "struct V3ImageLayer", fields)) return err(std::move(*e));
  return l;
}

Field element_list(std::string_view key, std::vector<const Value*>* target) {
  return Field{key, false, [target](const Value& x) -> std::optional<json::Error> {
                 if (!x.is_array()) return json::invalid_type(x, "a sequence");
                 target->clear();
                 target->reserve(x.size());
                 for (const auto& e : x) target->push_back(&e);
                 return std::nullopt;
               }};
}

Read<std::map<std::string, std::string>> v3_pixel_edits_from_json(const Value& v) {
  return json::read_map<std::string>(v, json::read_string);
}

Read<V3Project> v3_project_from_json(const Value& v) {
  V3Project p;
  const Field fields[] = {
      json::field("title", true, &p.title, json::read_string),
      json::field("author", false, &p.author,
                  [](const Value& x) { return json::read_nullable<std::string>(x, json::read_string); }),
      json::field("fabric_count", true, &p.fabric_count, json::read_u32),
      json::field("brand", false, &p.brand, [](const Value& x) { return read_brand(x); }),
      json::field("canvas", true, &p.canvas, canvas_from_json),
      json::field("layers", true, &p.layers,
                  [](const Value& x) { return json::read_seq<V3ImageLayer>(x, v3_image_layer_from_json); }),
      element_list("text_elements", &p.text_elements),
      element_list("stamp_elements", &p.stamp_elements),
      json::field("pixel_edits", false, &p.pixel_edits, v3_pixel_edits_from_json),
      json::field("created_at", true, &p.created_at, json::read_string),
      json::field("modified_at", true, &p.modified_at, json::read_string),
  };
  if (auto e = json::read_record(v, "struct V3Project", fields)) return err(std::move(*e));
  return p;
}

// ---------------------------------------------------------------------------------------------
// Looking keys up in a free-form element. A key that is absent or holds a value of another kind
// gives the default; nothing here fails.

const Value* member(const Value* element, const char* key) {
  if (!element->is_object()) return nullptr;
  auto it = element->find(key);
  return it == element->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Value* element, const char* key) {
  const Value* v = member(element, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string string_or(const Value* element, const char* key, std::string_view fallback) {
  auto s = string_member(element, key);
  return s ? std::move(*s) : std::string(fallback);
}

// The element's own id when it is a non-empty string, else "{prefix}-{position}".
std::string element_id(const Value* element, std::string_view prefix, std::size_t position) {
  auto id = string_member(element, "id");
  if (id && !id->empty()) return std::move(*id);
  return std::string(prefix) + "-" + std::to_string(position);
}

// "x" and "y": an integer within the signed 64-bit range keeps its low 32 bits (two's
// complement); a floating-point value or a larger integer gives 0.
std::int32_t offset_member(const Value* element, const char* key) {
  const Value* v = member(element, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
  }
  if (v->is_number_integer()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v->get<std::int64_t>())));
  }
  return 0;
}

// A text's "size": any number, rounded to the nearest 32-bit float. A value beyond the f32
// range would become an infinity that could never be saved again; it gives the default.
float text_size_member(const Value* element) {
  constexpr float kDefault = 8.0f;
  const Value* v = member(element, "size");
  if (!v || !v->is_number()) return kDefault;
  const float f = static_cast<float>(v->get<double>());
  return std::isfinite(f) ? f : kDefault;
}

// A stamp's "size": a non-negative integer keeps its low 32 bits; anything else gives 1.
std::uint32_t stamp_size_member(const Value* element) {
  const Value* v = member(element, "size");
  if (!v) return 1;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return 1;
}

// The content up to its first line feed, a carriage return just before it dropped too.
std::string first_line(const std::string& content) {
  const auto lf = content.find('\n');
  if (lf == std::string::npos) return content;
  std::size_t end = lf;
  if (end > 0 && content[end - 1] == '\r') --end;
  return content.substr(0, end);
}

Layer text_layer(const Value* element, std::size_t position) {
  Layer l;
  l.id = element_id(element, "text", position);
  TextBody t;
  t.content = string_or(element, "content", "");
  t.font = string_or(element, "font", "sans-serif");
  t.size = text_size_member(element);
  t.weight = string_or(element, "weight", "400");
  t.align = string_member(element, "align");
  t.color_code = string_or(element, "color_code", "");
  l.name = t.content.empty() ? std::string("Text") : first_line(t.content);
  l.visible = true;
  l.offset_x = offset_member(element, "x");
  l.offset_y = offset_member(element, "y");
  l.body = std::move(t);
  return l;
}

Layer symbol_layer(const Value* element, std::size_t position) {
  Layer l;
  l.id = element_id(element, "symbol", position);
  SymbolBody s;
  s.symbol_id = string_or(element, "symbol_id", "");
  s.size = stamp_size_member(element);
  s.color_code = string_or(element, "color_code", "");
  l.name = s.symbol_id;
  l.visible = true;
  l.offset_x = offset_member(element, "x");
  l.offset_y = offset_member(element, "y");
  l.body = std::move(s);
  return l;
}

}  // namespace

Result<Project, DocError> project_from_value(json::Value document) {
  json::ReleaseOnExit<json::Value> released{document};
  // 1. The version-3 records; every failure of the migration comes from here.
  V3Project v3;
  const Field envelope[] = {
      json::field("project", true, &v3, v3_project_from_json),
  };
  if (auto e = json::read_record(document, "struct V3Envelope", envelope, json::RecordForms::ObjectOnly)) {
    return err(doc_json_error(std::move(e->message)));
  }

  // 2. Room for every layer at once.
  Project p;
  p.layers.reserve(v3.layers.size() + v3.text_elements.size() + v3.stamp_elements.size() + 1);

  // 3. Image layers, in file order.
  for (auto& img : v3.layers) {
    Layer l;
    l.id = std::move(img.id);
    l.name = std::move(img.name);
    l.visible = img.visible;
    l.offset_x = img.offset_x;
    l.offset_y = img.offset_y;
    l.body = ImageBody{std::move(img.source), img.params, std::move(img.pattern), img.chart_unreadable};
    p.layers.push_back(std::move(l));
  }

  // 4 and 5. Text and symbol layers, numbered from 1 within their lists.
  for (std::size_t i = 0; i < v3.text_elements.size(); ++i) p.layers.push_back(text_layer(v3.text_elements[i], i + 1));
  for (std::size_t i = 0; i < v3.stamp_elements.size(); ++i) {
    p.layers.push_back(symbol_layer(v3.stamp_elements[i], i + 1));
  }

  // 6. The project-wide paint edits become the last layer.
  if (!v3.pixel_edits.empty()) {
    Layer paint;
    paint.id = "v3-paint";
    paint.name = "Paint";
    paint.visible = true;
    for (auto& [key, code] : v3.pixel_edits)
      paint.pixel_edits.emplace_hint(paint.pixel_edits.end(), key, std::move(code));
    paint.body = BlankBody{};
    p.layers.push_back(std::move(paint));
  }

  // 7. The project's own fields.
  p.title = std::move(v3.title);
  p.author = std::move(v3.author);
  p.fabric_count = v3.fabric_count;
  p.brand = v3.brand;
  p.canvas = v3.canvas;
  p.created_at = std::move(v3.created_at);
  p.modified_at = std::move(v3.modified_at);
  return p;
}

}  // namespace cv
