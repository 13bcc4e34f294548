#pragma once
// The JSON forms of the project's records. The project file is read and written with them, and
// the command layer reads and writes the same layers with them in project_save and project_open,
// under record names and rules of its own (`LayerRecordForms`).

#include <cstddef>
#include <functional>
#include <string_view>

#include "cv/doc.hpp"
#include "cv/json.hpp"

namespace cv {

// How a reader names the backstitch and French-knot records in its messages, and the expectation
// it names when an "a" or "b" vertex has fewer than two numbers. The project file and the command
// layer (a layer's overlays in project_save, the composed overlays of export_pdf and
// materials_calculate) read the same records under different names.
struct OverlayRecordForms {
  std::string_view backstitch;
  std::string_view french_knot;
  std::string_view vertex;
};

// The same for a whole layer: its own record name, its overlays' forms, and whether "visible"
// must be given (else it is true).
struct LayerRecordForms {
  std::string_view layer;
  OverlayRecordForms overlays;
  bool visible_required = false;
};

// The project file's layers.
inline constexpr LayerRecordForms kFileLayerForms{
    .layer = "struct Layer",
    .overlays = {.backstitch = "struct BackstitchSegment",
                 .french_knot = "struct FrenchKnotPoint",
                 .vertex = "a tuple of size 2"},
    .visible_required = false,
};

// ---------------------------------------------------------------------------------------------
// Reading

json::Read<BackstitchSegment> backstitch_from_json(const json::Value& v, const OverlayRecordForms& forms);
json::Read<FrenchKnotPoint> french_knot_from_json(const json::Value& v, const OverlayRecordForms& forms);
// Readers of a whole list of them (a JSON array; null and other kinds are refused), for fields.
std::function<json::Read<std::vector<BackstitchSegment>>(const json::Value&)> backstitch_list_from_json(
    const OverlayRecordForms& forms);
std::function<json::Read<std::vector<FrenchKnotPoint>>(const json::Value&)> french_knot_list_from_json(
    const OverlayRecordForms& forms);
// Cell key to a thread code or null ("a map" of strings or nulls).
json::Read<PixelEdits> pixel_edits_from_json(const json::Value& v);
// A layer's "kind": a kind's name, or its position 0 to 3.
json::Read<std::size_t> layer_kind_from_json(const json::Value& v);

// Reads a layer object's common fields into `head` (its body is left alone), then its kind. A
// layer is an object only. The first refusal is, in this order: a refused value among the common
// keys (in key order), an absent required common key, a missing or refused "kind".
json::Read<std::size_t> layer_head_from_json(const json::Value& v, const LayerRecordForms& forms, Layer& head);

// The bodies whose keys stand in the layer object itself; keys of other kinds are ignored.
json::Read<TextBody> text_body_from_json(const json::Value& layer);
json::Read<SymbolBody> symbol_body_from_json(const json::Value& layer);

// A body that was read, kept in `into` (the body of its kind made before its keys were read), or
// the refusal.
template <class Body>
std::optional<json::Error> take_body(json::Read<Body> read, Body& into) {
  if (!read) return std::move(read).error();
  into = std::move(read).value();
  return std::nullopt;
}

// An image layer's "pattern" (absent or null: no chart). Whatever else it holds that is not a
// chart is no refusal: the layer gets no chart and `unreadable` is set.
json::Field stored_chart_field(std::optional<Pattern>* chart, bool* unreadable);

json::Read<Project> project_from_json(const json::Value& v);
json::Read<Layer> layer_from_json(const json::Value& v);
json::Read<SourceImage> source_image_from_json(const json::Value& v);
json::Read<Canvas> canvas_from_json(const json::Value& v);

// ---------------------------------------------------------------------------------------------
// Writing

json::Out pixel_edits_to_json(const PixelEdits& edits);
json::Out backstitch_to_json(const BackstitchSegment& s);
json::Out french_knot_to_json(const FrenchKnotPoint& k);
void put_text_body(json::Out& o, const TextBody& b);
void put_symbol_body(json::Out& o, const SymbolBody& b);

// Room for a layer object's members: the nine of put_layer_head and a body's (at most six).
inline constexpr std::size_t kLayerMembersRoom = 16;

// A layer's common members in their order, then "kind"; its body's members follow. `o` should
// have room for them (json::object_with_room(kLayerMembersRoom)).
template <class Body>
void put_layer_head(json::Out& o, const LayerOf<Body>& l) {
  o["id"] = l.id;
  o["name"] = l.name;
  o["visible"] = l.visible;
  o["offset_x"] = l.offset_x;
  o["offset_y"] = l.offset_y;
  o["pixel_edits"] = pixel_edits_to_json(l.pixel_edits);
  json::Out stitches = json::Out::array();
  json::ReleaseOnThrow<json::Out> built_stitches{stitches};
  stitches.get_ref<json::Out::array_t&>().reserve(l.backstitches.size());
  for (const auto& s : l.backstitches) stitches.push_back(backstitch_to_json(s));
  o["backstitches"] = std::move(stitches);
  json::Out knots = json::Out::array();
  json::ReleaseOnThrow<json::Out> built_knots{knots};
  knots.get_ref<json::Out::array_t&>().reserve(l.french_knots.size());
  for (const auto& k : l.french_knots) knots.push_back(french_knot_to_json(k));
  o["french_knots"] = std::move(knots);
  o["kind"] = std::string(layer_kind_name(l.body));
}

json::Out project_to_json(const Project& p);
json::Out layer_to_json(const Layer& l);
json::Out source_image_to_json(const SourceImage& s);

}  // namespace cv
