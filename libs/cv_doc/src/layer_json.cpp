// The layer records' JSON forms, which the project file and the command layer share.

#include "cv/doc_json.hpp"

namespace cv {

namespace {

using json::Field;
using json::Out;
using json::Read;
using json::Value;

// Appends a member without the ordered map's search for an existing key; for keys known to be
// distinct (those of a std::map), so that large maps are built in linear time.
void append_member(Out& object, const std::string& key, Out value) {
  // The ordered map derives from its container, so the cast reaches the plain sequence of pairs.
  // emplace_back there appends after the existing members with no key comparison, so n appends
  // cost O(n) rather than O(n²) and keep the caller's order. A key already present would appear
  // twice, so only distinct keys may be passed.
  auto& members = object.get_ref<Out::object_t&>();
  static_cast<Out::object_t::Container&>(members).emplace_back(key, std::move(value));
}

// Written as a two-element array [x, y], the form that backstitch_from_json's vertex reader takes
// back through read_fixed with exactly two i32 values.
Out grid_point_to_json(const GridPoint& p) { return Out::array({p[0], p[1]}); }

}  // namespace

// All three keys are required. forms.backstitch and forms.vertex choose which forms read_record
// and read_fixed accept, and the first error from either is returned in place of the segment.
Read<BackstitchSegment> backstitch_from_json(const Value& v, const OverlayRecordForms& forms) {
  auto vertex = [&forms](const Value& x) { return json::read_fixed<std::int32_t, 2>(x, json::read_i32, forms.vertex); };
  BackstitchSegment s;
  const Field fields[] = {
      json::field("a", true, &s.a, vertex),
      json::field("b", true, &s.b, vertex),
      json::field("color_code", true, &s.color_code, json::read_string),
  };
  if (auto e = json::read_record(v, forms.backstitch, fields)) return err(std::move(*e));
  return s;
}

// Same shape as a backstitch, but with scalar coordinates: x and y must each fit i32, and all
// three keys must be present.
Read<FrenchKnotPoint> french_knot_from_json(const Value& v, const OverlayRecordForms& forms) {
  FrenchKnotPoint k;
  const Field fields[] = {
      json::field("x", true, &k.x, json::read_i32),
      json::field("y", true, &k.y, json::read_i32),
      json::field("color_code", true, &k.color_code, json::read_string),
  };
  if (auto e = json::read_record(v, forms.french_knot, fields)) return err(std::move(*e));
  return k;
}

std::function<Read<std::vector<BackstitchSegment>>(const Value&)> backstitch_list_from_json(
    const OverlayRecordForms& forms) {
  // The closure holds its own copy of forms, so the returned reader stays valid after the caller's
  // forms is gone. The inner lambda refers to that copy only while read_seq runs.
  return [forms](const Value& v) {
    return json::read_seq<BackstitchSegment>(v, [&forms](const Value& e) { return backstitch_from_json(e, forms); });
  };
}

std::function<Read<std::vector<FrenchKnotPoint>>(const Value&)> french_knot_list_from_json(
    const OverlayRecordForms& forms) {
  return [forms](const Value& v) {
    return json::read_seq<FrenchKnotPoint>(v, [&forms](const Value& e) { return french_knot_from_json(e, forms); });
  };
}

// Maps a cell key to a thread code, where null reads as no code. A number such as 310 is refused;
// the writer below writes only strings and null.
Read<PixelEdits> pixel_edits_from_json(const Value& v) {
  return json::read_map<std::optional<std::string>>(v, json::read_optional_string);
}

// The kind is given either by name or by its position in kLayerKindNames, whose order is image,
// text, symbol, blank. So "symbol" and 2 both give 2, while 4 is out of range. A negative integer,
// a float (-0 included) or any other type is refused as not a variant identifier.
Read<std::size_t> layer_kind_from_json(const Value& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kLayerKindNames.size(); ++i) {
      if (kLayerKindNames[i] == name) return i;
    }
    return err(json::unknown_variant(name, kLayerKindNames));
  }
  // Only non-negative integers reach the range check; -1 falls through to the type error below.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto index = v.get<std::uint64_t>();
    if (index >= kLayerKindNames.size()) return err(json::invalid_value(v, "variant index 0 <= i < 4"));
    return static_cast<std::size_t>(index);
  }
  return err(json::invalid_type(v, "variant identifier"));
}

// Fills the fields every layer shares into head and returns the kind's index. The caller then
// reads the kind's body from this same object. Whether visible is required depends on forms.
Read<std::size_t> layer_head_from_json(const Value& v, const LayerRecordForms& forms, Layer& head) {
  const Field common[] = {
      json::field("id", true, &head.id, json::read_string),
      json::field("name", true, &head.name, json::read_string),
      json::field("visible", forms.visible_required, &head.visible, json::read_bool),
      json::field("offset_x", true, &head.offset_x, json::read_i32),
      json::field("offset_y", true, &head.offset_y, json::read_i32),
      json::field("pixel_edits", false, &head.pixel_edits, pixel_edits_from_json),
      json::field("backstitches", false, &head.backstitches, backstitch_list_from_json(forms.overlays)),
      json::field("french_knots", false, &head.french_knots, french_knot_list_from_json(forms.overlays)),
  };
  // Object only: a layer carries its kind-tagged body in its own object. The common keys come
  // before the body.
  if (auto e = json::read_record(v, forms.layer, common, json::RecordForms::ObjectOnly)) return err(std::move(*e));
  // The kind is looked up only after the common keys have read, so a layer missing both id and
  // kind is refused for id.
  auto kind_it = v.find("kind");
  if (kind_it == v.end()) return err(json::missing_field("kind"));
  return layer_kind_from_json(*kind_it);
}

// Takes the whole layer object, since the body's keys sit beside the common ones; keys of other
// kinds are not read. A missing align stays empty, but an align of 3 is refused.
Read<TextBody> text_body_from_json(const Value& layer) {
  TextBody b;
  const Field fields[] = {
      json::field("content", true, &b.content, json::read_string),
      json::field("font", true, &b.font, json::read_string),
      json::field("size", true, &b.size, json::read_f32),
      json::field("weight", true, &b.weight, json::read_string),
      json::field("align", false, &b.align, json::read_optional_string),
      json::field("color_code", true, &b.color_code, json::read_string),
  };
  if (auto e = json::read_record(layer, "struct TextBody", fields, json::RecordForms::ObjectOnly))
    return err(std::move(*e));
  return b;
}

Read<SymbolBody> symbol_body_from_json(const Value& layer) {
  SymbolBody b;
  const Field fields[] = {
      json::field("symbol_id", true, &b.symbol_id, json::read_string),
      json::field("size", true, &b.size, json::read_u32),
      json::field("color_code", true, &b.color_code, json::read_string),
  };
  if (auto e = json::read_record(layer, "struct SymbolBody", fields, json::RecordForms::ObjectOnly))
    return err(std::move(*e));
  return b;
}

// Appends in the map's own key order; a map's keys are distinct, as append_member needs, and the
// reserve sizes the member list once. An edit without a code is written as null, which
// pixel_edits_from_json reads back as no code.
Out pixel_edits_to_json(const PixelEdits& edits) {
  Out o = Out::object();
  json::ReleaseOnThrow<Out> built{o};
  o.get_ref<Out::object_t&>().reserve(edits.size());
  for (const auto& [key, code] : edits) append_member(o, key, code ? Out(*code) : Out(nullptr));
  return o;
}

// Keys go out in the order set here: a, b, then color_code.
Out backstitch_to_json(const BackstitchSegment& s) {
  Out o = Out::object();
  o["a"] = grid_point_to_json(s.a);
  o["b"] = grid_point_to_json(s.b);
  o["color_code"] = s.color_code;
  return o;
}

Out french_knot_to_json(const FrenchKnotPoint& k) {
  Out o = Out::object();
  o["x"] = k.x;
  o["y"] = k.y;
  o["color_code"] = k.color_code;
  return o;
}

// Writes into a layer object that already holds the common keys. align is always written, as null
// when absent, so a reread gives the same empty value. size goes through json::f32 rather than as
// a plain number.
void put_text_body(Out& o, const TextBody& b) {
  o["content"] = b.content;
  o["font"] = b.font;
  o["size"] = json::f32(b.size);
  o["weight"] = b.weight;
  o["align"] = b.align ? Out(*b.align) : Out(nullptr);
  o["color_code"] = b.color_code;
}

// size is a u32 here, where a text body's size is a float.
void put_symbol_body(Out& o, const SymbolBody& b) {
  o["symbol_id"] = b.symbol_id;
  o["size"] = b.size;
  o["color_code"] = b.color_code;
}

}  // namespace cv
