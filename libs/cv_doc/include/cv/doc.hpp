#pragma once
// The layered project and its file (".cvstudio"): a UTF-8 JSON text
//   {"version": 4, "magic": "corvane", "project": {...}}
// indented by two spaces, the photographs of image layers inside as base64 text.
//
// Writing always produces version 4. Reading accepts version 4 and migrates version 3; the
// retired database format, text that is not JSON, another magic and every other version are
// refused with a fixed message.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/brand.hpp"
#include "cv/json_fwd.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize_params.hpp"
#include "cv/result.hpp"

namespace cv {

// ---------------------------------------------------------------------------------------------
// Errors

enum class DocErrorKind {
  Json,    // the JSON reader's or writer's message: shown "json: {}"
  Format,  // a refused file: shown "unsupported format: {}"
};

struct DocError {
  DocErrorKind kind = DocErrorKind::Json;
  std::string message;
  bool operator==(const DocError&) const = default;
};

inline DocError doc_json_error(std::string message) { return {DocErrorKind::Json, std::move(message)}; }
inline DocError doc_format_error(std::string message) { return {DocErrorKind::Format, std::move(message)}; }

// "json: {}" or "unsupported format: {}".
std::string display(const DocError& e);

// ---------------------------------------------------------------------------------------------
// Records

// The photograph of an image layer: the encoded file (PNG, JPEG or WebP) byte for byte, its MIME
// type, the size recorded by the writer (this system writes the picture's size in pixels as it
// was last decoded, or as it was stored when it could not be decoded) and its import time stamp.
struct SourceImage {
  std::vector<std::uint8_t> data;
  std::string mime_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string imported_at;
  bool operator==(const SourceImage&) const = default;
};

struct ImageBody {
  SourceImage source;
  QuantizeParams params;
  std::optional<Pattern> pattern;
  // Set by reading when the layer's "pattern" held something that is not a chart of the file's
  // form (a symbol of two characters, a cell that is no 16-bit integer, a brand outside the three,
  // anything but an object or array): that chart is left out, so the layer opens without one and
  // the rest of the file is read. Not written, and so no part of what two layers are compared by:
  // such a layer saved and opened again is the same layer.
  bool stored_chart_unreadable = false;
  bool operator==(const ImageBody& o) const { return source == o.source && params == o.params && pattern == o.pattern; }
};

struct TextBody {
  std::string content;
  std::string font;
  float size = 0;
  std::string weight;
  std::optional<std::string> align;
  std::string color_code;
  bool operator==(const TextBody&) const = default;
};

struct SymbolBody {
  std::string symbol_id;
  std::uint32_t size = 0;
  std::string color_code;
  bool operator==(const SymbolBody&) const = default;
};

struct BlankBody {
  bool operator==(const BlankBody&) const = default;
};

// The kinds in their fixed order; the position is the kind's number in files ("kind": 2 is a
// symbol layer). This is the one list of the kinds: every record that carries layers makes its
// body from it, and only the image body differs between them (a project file holds the
// photograph; a save names the open document, a reply its preview).
template <class Image>
using LayerBodyWith = std::variant<Image, TextBody, SymbolBody, BlankBody>;
using LayerBody = LayerBodyWith<ImageBody>;
inline constexpr std::array<std::string_view, 4> kLayerKindNames = {"image", "text", "symbol", "blank"};
static_assert(std::variant_size_v<LayerBody> == kLayerKindNames.size(), "every layer kind has a name");
template <class Body>
std::string_view layer_kind_name(const Body& b) {
  static_assert(std::variant_size_v<Body> == kLayerKindNames.size(), "every layer kind has a name");
  return kLayerKindNames[b.index()];
}

// A vertex of the stitch grid, [x, y] in files.
using GridPoint = std::array<std::int32_t, 2>;

struct BackstitchSegment {
  GridPoint a{};
  GridPoint b{};
  std::string color_code;
  bool operator==(const BackstitchSegment&) const = default;
};

struct FrenchKnotPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::string color_code;
  bool operator==(const FrenchKnotPoint&) const = default;
};

// Cell key ("3,4") to a thread code that paints the cell, or to nothing (the layer erases it).
// Written in key order.
using PixelEdits = std::map<std::string, std::optional<std::string>>;

// A layer: the fields that every kind has, and its kind-specific body. Project files hold
// `Layer`s; the command layer carries the same fields with bodies of its own (an image layer there
// names an open document instead of holding its photograph). Every body type is a variant over
// the four kinds in the order above, so `body.index()` is the kind's position.
template <class Body>
struct LayerOf {
  std::string id;
  std::string name;
  bool visible = true;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  PixelEdits pixel_edits;
  std::vector<BackstitchSegment> backstitches;
  std::vector<FrenchKnotPoint> french_knots;
  Body body{std::in_place_type<BlankBody>};
  bool operator==(const LayerOf&) const = default;
};

using Layer = LayerOf<LayerBody>;

// The same layer with another body; the common fields are moved over.
template <class To, class From>
LayerOf<To> with_body(LayerOf<From>&& l, To body) {
  return LayerOf<To>{std::move(l.id),
                     std::move(l.name),
                     l.visible,
                     l.offset_x,
                     l.offset_y,
                     std::move(l.pixel_edits),
                     std::move(l.backstitches),
                     std::move(l.french_knots),
                     std::move(body)};
}

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Canvas&) const = default;
};

struct Project {
  std::string title;
  std::optional<std::string> author;
  std::uint32_t fabric_count = 0;
  Brand brand = Brand::Dmc;
  Canvas canvas;
  std::vector<Layer> layers;  // bottom layer first
  std::string created_at;     // "@" and whole seconds since the Unix epoch
  std::string modified_at;
  bool operator==(const Project&) const = default;
};

inline constexpr std::uint32_t kProjectFormatVersion = 4;
inline constexpr std::string_view kProjectMagic = "corvane";

// ---------------------------------------------------------------------------------------------
// The file

// What one project may hold, far beyond what anybody draws by hand: a few bytes of a file could
// otherwise ask for gigabytes of records. Elements are a project's paint edits, backstitches and
// French knots, over all its layers.
inline constexpr std::size_t kMaxProjectLayers = 10'000;
inline constexpr std::size_t kMaxProjectElements = 1'000'000;

// The Json error's text for a project past those bounds, or nothing.
std::optional<std::string> count_refusal(std::size_t layers, std::size_t elements);

// The bytes of the whole file (no byte-order mark, no final newline). Refuses, as a Json error,
// a project holding a floating-point value that is not finite (it would be written as null) or
// more layers or elements than a project may hold: the file could not be opened again.
Result<std::string, DocError> to_json_bytes(const Project& project);

// Reads a project file. Refusals, in the order they are checked:
//   Format "v1 SQLite .cvstudio is no longer readable. ..."   the retired database format
//   Format "Not a recognised .cvstudio file."                  not one JSON value
//   Json   "too many values for a text of {} bytes: ..."        a JSON text whose document
//                                                               would take more memory than
//                                                               its length allows
//                                                               (json::document_memory_limit)
//   Format "magic mismatch: {}"                                 another "magic" (or none)
//   Format "This file was saved by an older Corvane Studio (v{}). ..."   versions 0 to 2
//   Format "unsupported version: {} (this build understands up to v4)"  versions 5 and above
//   Json   count_refusal's text                                 more layers or elements than a
//                                                               project may hold (told from the
//                                                               parsed file, before any record)
//   Json   the reader's message                                 a faulty version 3 or 4 project
// A stored chart that cannot be read is not among them: its layer is read without it
// (`ImageBody::stored_chart_unreadable`).
Result<Project, DocError> from_json_bytes(std::string_view bytes);
inline Result<Project, DocError> from_json_bytes(std::span<const std::uint8_t> bytes) {
  return from_json_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// The same answer by the general way alone: the whole text parsed into a document
// (json::parse_document), the records then read from it. from_json_bytes reads a well-formed
// current file's records straight from its text, and takes this way for every other text and
// every refusal; tests compare the two.
Result<Project, DocError> from_json_bytes_through_document(std::string_view bytes);

// The version-3 migration: takes the parsed file (its magic checked, its version 3) and builds
// the current project. Image layers keep their ids; text and stamp elements become text and
// symbol layers; the project-wide paint edits become a last blank layer "v3-paint".
Result<Project, DocError> project_from_value(json::Value document);

// The records' own JSON forms, which the command layer shares: "cv/doc_json.hpp".

// ---------------------------------------------------------------------------------------------
// Time stamps: "@" and the decimal number of whole seconds since the Unix epoch.

std::string time_stamp(std::uint64_t seconds_since_epoch);
std::string time_stamp_now();

}  // namespace cv
