/*
 * Converts a Project to and from the project file's JSON bytes. Writing first refuses non-finite
 * floats and projects over the layer or element limits. It then builds the envelope (version,
 * magic, project) through project_json and layer_json and pretty-prints it once, with a short
 * marker text in place of each photo, then splices each photo's base64 text in. If the splice
 * fails, the whole document is written again with the base64 inline. Reading tries
 * project_from_text first, else parses one JSON value, checks the magic, then the version, and
 * counts layers and elements before any record is read. It then hands the document to the
 * version-3 migration or to the current envelope reader, where each layer goes through
 * layer_head_from_json for its common fields and body_from_json for its kind's body.
 */
#include "cv/doc.hpp"

#include "doc_read.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

#include "cv/base64.hpp"
#include "cv/doc_json.hpp"
#include "cv/json.hpp"
#include "cv/utf8.hpp"
#include "cv/variant.hpp"

namespace cv {

namespace {

using json::Field;
using json::Out;
using json::Read;
using json::Value;

// The explicit length keeps the trailing NUL byte as the sixteenth byte of the header; built from
// the literal alone, the view would stop before it.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

constexpr std::string_view kSqliteText =
    "v1 SQLite .cvstudio is no longer readable. Please re-create the project from the source photo.";
constexpr std::string_view kNotJsonText = "Not a recognised .cvstudio file.";

// The body of the kind at position `kind`, its keys read from the layer object.
Read<LayerBody> body_from_json(const Value& v, std::size_t kind) {
  // variant_at gives the body of the alternative at position `kind`, or nothing when `kind` is out
  // of range; the message names the four positions 0 to 3 that layer_kind_from_json allows.
  auto made = variant_at<LayerBody>(kind);
  if (!made) return err(json::invalid_value_desc(std::to_string(kind), "variant index 0 <= i < 4"));
  LayerBody& body = *made;
  // The body is filled in place and each branch returns its first refusal or nothing; BlankBody
  // has no keys, so it never refuses.
  auto refused =
      std::visit(Overloaded{
                     [&v](ImageBody& b) {
                       // "source" and "params" are required, while "pattern" is optional and goes
                       // through stored_chart_field, which never refuses.
                       const Field fields[] = {
                           json::field("source", true, &b.source, source_image_from_json),
                           // The enumerations inside a version-4 layer also take the form {"ordered": {}}.
                           json::field("params", true, &b.params,
                                       [](const Value& x) {
                                         return params_from_json(x, json::VariantOptions{.allow_empty_object = true});
                                       }),
                           stored_chart_field(&b.pattern, &b.stored_chart_unreadable),
                       };
                       // The image body's keys stand in the layer object itself, so the record is
                       // read from `v`, and as an object only.
                       return json::read_record(v, "struct ImageBody", fields, json::RecordForms::ObjectOnly);
                     },
                     [&v](TextBody& b) { return take_body(text_body_from_json(v), b); },
                     [&v](SymbolBody& b) { return take_body(symbol_body_from_json(v), b); },
                     [](BlankBody&) { return std::optional<json::Error>{}; },
                 },
                 body);
  // On refusal the partly filled body is dropped; otherwise the filled variant is moved out.
  if (refused) return err(std::move(*refused));
  return std::move(*made);
}

// The number of members of an object, or elements of an array, held under `key` (or at `index`
// of the array form of a record); 0 for anything else.
std::size_t count_of(const Value* record, const char* key, std::size_t index) {
  // No record counts 0, as do a missing key and a value that is neither array nor object; for
  // example {"pixel_edits": {"3,4": "310"}} counts 1 under "pixel_edits".
  if (record == nullptr) return 0;
  const Value* v = nullptr;
  if (record->is_object()) {
    auto it = record->find(key);
    if (it != record->end()) v = &*it;
  } else if (record->is_array() && index < record->size()) {
    v = &(*record)[index];
  }
  return v != nullptr && (v->is_array() || v->is_object()) ? v->size() : 0;
}

const Value* member_of(const Value* record, const char* key, std::size_t index) {
  if (record == nullptr) return nullptr;
  if (record->is_object()) {
    auto it = record->find(key);
    return it == record->end() ? nullptr : &*it;
  }
  if (record->is_array() && index < record->size()) return &(*record)[index];
  return nullptr;
}

// The layers and elements a parsed file would give, counted before any record is read, so that
// a small file cannot ask for gigabytes of records. Version 3 counts the layers the migration
// makes: one per image layer, text element and stamp element, and the paint layer. `besides`:
// the elements read already, straight from the text, that the document does not hold.
std::optional<std::string> count_refusal_of(const Value& document, std::uint32_t version, std::size_t besides) {
  // Index 2 matches the envelope's member order version, magic, project, which envelope_json
  // writes.
  const Value* project = member_of(&document, "project", 2);
  if (version == 3) {
    // Version 3 keeps its paint edits on the project, and the migration gives them one paint layer
    // when there is at least one edit.
    const std::size_t edits = count_of(project, "pixel_edits", 8);
    // Example: 2 image layers, 3 text elements, no stamps and 50 edits count 6 layers and 50 plus
    // `besides` elements.
    const std::size_t layers = count_of(project, "layers", 5) + count_of(project, "text_elements", 6) +
                               count_of(project, "stamp_elements", 7) + (edits > 0 ? 1 : 0);
    return count_refusal(layers, edits + besides);
  }
  const Value* layers = member_of(project, "layers", 5);
  // A missing or non-array "layers" is not refused here; the record readers deal with it.
  if (layers == nullptr || !layers->is_array()) return std::nullopt;
  // The layer count is checked before the array is walked, so a huge array of layers is refused
  // without visiting each one.
  if (auto refused = count_refusal(layers->size(), 0)) return refused;
  std::size_t elements = besides;
  for (const auto& l : *layers) {
    // Layers that are not objects add nothing here; the layer reader refuses them.
    if (!l.is_object()) continue;
    elements += count_of(&l, "pixel_edits", 0) + count_of(&l, "backstitches", 0) + count_of(&l, "french_knots", 0);
  }
  return count_refusal(layers->size(), elements);
}

// The first floating-point value of the project that is not finite, described for the message.
std::optional<std::string> non_finite_value(const Project& p) {
  // isfinite is false for NaN and both infinities, none of which JSON has a form for.
  auto bad = [](float x) { return !std::isfinite(x); };
  for (const auto& l : p.layers) {
    // Each message ends with the layer, for example "contrast of layer `l1`".
    const std::string where = " of layer `" + l.id + "`";
    auto found = std::visit(Overloaded{
                                [&](const ImageBody& img) -> std::optional<std::string> {
                                  const auto& q = img.params;
                                  // The checks run in a fixed order: brightness, contrast,
                                  // saturation, then each palette thread's three oklab parts. The
                                  // first bad value found is the one reported.
                                  if (bad(q.brightness)) return "brightness" + where;
                                  if (bad(q.contrast)) return "contrast" + where;
                                  if (bad(q.saturation)) return "saturation" + where;
                                  if (img.pattern) {
                                    for (const auto& t : img.pattern->palette) {
                                      if (bad(t.oklab.l) || bad(t.oklab.a) || bad(t.oklab.b)) {
                                        return "oklab of thread `" + t.code + "`" + where;
                                      }
                                    }
                                  }
                                  return std::nullopt;
                                },
                                [&](const TextBody& t) -> std::optional<std::string> {
                                  if (bad(t.size)) return "text size" + where;
                                  return std::nullopt;
                                },
                                [](const SymbolBody&) -> std::optional<std::string> { return std::nullopt; },
                                [](const BlankBody&) -> std::optional<std::string> { return std::nullopt; },
                            },
                            l.body);
    // Layers are checked in project order, and the first one with a bad value ends the search.
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

// Each kind adds its prefix; a kind value outside the two cases falls through to the bare message.
std::string display(const DocError& e) {
  switch (e.kind) {
    case DocErrorKind::Json: return "json: " + e.message;
    case DocErrorKind::Format: return "unsupported format: " + e.message;
  }
  return e.message;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Writing a multi-megabyte photo through the JSON writer's string escaping is slow, and base64
// text never needs escaping. So the document is first written with a short stand-in text for
// each photo ("\u0001cv-source-data-{n}\u0001"), and the base64 text is then put in place of
// each stand-in: the result is byte for byte what the writer gives for the whole document.
constexpr std::string_view kStandInPrefix =
    "\x01"
    "cv-source-data-";

// For example, stand_in(0) is "\x01cv-source-data-0\x01". The control bytes are escaped by the
// writer, so the marker only turns up quoted, never raw.
std::string stand_in(std::size_t n) { return std::string(kStandInPrefix) + std::to_string(n) + "\x01"; }

// With `stand_ins` set, each photo gets a marker numbered by its position in `sources`, so marker
// i always belongs to sources[i].
struct WriteContext {
  bool stand_ins = false;
  std::vector<const SourceImage*> sources;  // in the order their stand-ins were written
};

// The five members fill the room asked for.
Out source_image_json(const SourceImage& s, WriteContext* ctx) {
  Out o = json::object_with_room(5);
  // A null context (the public *_to_json functions) always writes the base64 text inline.
  if (ctx && ctx->stand_ins) {
    // The number is the count of photos written so far, so markers run 0, 1, 2 in write order.
    o["data"] = stand_in(ctx->sources.size());
    ctx->sources.push_back(&s);
  } else {
    o["data"] = base64::encode(std::span<const std::uint8_t>(s.data));
  }
  o["mime_type"] = s.mime_type;
  o["width"] = s.width;
  o["height"] = s.height;
  o["imported_at"] = s.imported_at;
  return o;
}

Out layer_json(const Layer& l, WriteContext* ctx) {
  // The nine head members plus an image body's three stay within kLayerMembersRoom.
  Out o = json::object_with_room(kLayerMembersRoom);
  json::ReleaseOnThrow<Out> built{o};
  put_layer_head(o, l);
  std::visit(Overloaded{
                 [&](const ImageBody& img) {
                   o["source"] = source_image_json(img.source, ctx);
                   o["params"] = params_to_json(img.params);
                   // No chart is written as null, which stored_chart_field reads back as no chart.
                   o["pattern"] = img.pattern ? pattern_to_json(*img.pattern) : Out(nullptr);
                 },
                 [&](const TextBody& t) { put_text_body(o, t); },
                 [&](const SymbolBody& s) { put_symbol_body(o, s); },
                 [](const BlankBody&) {},
             },
             l.body);
  return o;
}

Out project_json(const Project& p, WriteContext* ctx) {
  Out o = json::object_with_room(8);
  json::ReleaseOnThrow<Out> built{o};
  o["title"] = p.title;
  o["author"] = p.author ? Out(*p.author) : Out(nullptr);
  o["fabric_count"] = p.fabric_count;
  o["brand"] = brand_to_json(p.brand);
  // The canvas is a two-number array, the form canvas_from_json reads with read_fixed.
  o["canvas"] = Out::array({p.canvas.width, p.canvas.height});
  Out layers = Out::array();
  json::ReleaseOnThrow<Out> built_layers{layers};
  layers.get_ref<Out::array_t&>().reserve(p.layers.size());
  for (const auto& l : p.layers) layers.push_back(layer_json(l, ctx));
  o["layers"] = std::move(layers);
  o["created_at"] = p.created_at;
  o["modified_at"] = p.modified_at;
  return o;
}

Out envelope_json(const Project& project, WriteContext* ctx) {
  // Three members, in the order whose index 2 for "project" count_refusal_of relies on.
  Out envelope = json::object_with_room(3);
  json::ReleaseOnThrow<Out> built{envelope};
  envelope["version"] = kProjectFormatVersion;
  envelope["magic"] = std::string(kProjectMagic);
  envelope["project"] = project_json(project, ctx);
  return envelope;
}

// Puts each photo's base64 text in place of its stand-in. Nothing if a stand-in is not found
// exactly once where expected (a text of the project itself could look like one).
std::optional<std::string> put_sources_in_place(const std::string& skeleton, const WriteContext& ctx) {
  // This relies on the pretty printer writing a key, a colon and one space. If its layout differs,
  // no marker is found and the caller falls back to a full write.
  constexpr std::string_view kKey = "\"data\": ";
  std::vector<std::size_t> at;
  at.reserve(ctx.sources.size());
  std::size_t total = skeleton.size();
  std::size_t from = 0;
  // Each token is searched from just past the previous match, so the markers must appear in their
  // write order.
  for (std::size_t i = 0; i < ctx.sources.size(); ++i) {
    const std::string token = std::string(kKey) + json::quote(stand_in(i));
    const std::size_t pos = skeleton.find(token, from);
    if (pos == std::string::npos) return std::nullopt;
    at.push_back(pos + kKey.size());  // the opening quotation mark of the value
    from = pos + token.size();
    // The quoted marker is replaced by two quotation marks and the base64 text. Example: a
    // 3000-byte photo encodes to 4000 characters, so the total grows by 4002 less the quoted
    // marker's length.
    total = total - (token.size() - kKey.size()) + 2 + base64::encoded_size(ctx.sources[i]->data.size());
  }
  // Dropping the closing quotation mark leaves a prefix that matches a marker of any number. Every
  // "data" value starting with it is counted, so a project text that looks like a marker makes the
  // count exceed the photos and forces the fallback.
  std::string prefix_token = json::quote(kStandInPrefix);
  prefix_token.pop_back();
  prefix_token.insert(0, kKey);
  std::size_t count = 0;
  for (std::size_t pos = skeleton.find(prefix_token); pos != std::string::npos;
       pos = skeleton.find(prefix_token, pos + 1)) {
    ++count;
  }
  if (count != ctx.sources.size()) return std::nullopt;

  std::string out;
  // The result is sized once to the computed total and then filled, without growing.
  out.resize(total);
  char* o = out.data();
  std::size_t copied = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    // The end of the value is one past the quoted marker's closing quotation mark, where copying
    // of the skeleton resumes.
    const std::size_t value_end = at[i] + json::quote(stand_in(i)).size();
    // This copies the skeleton bytes from the previous value's end up to this value's opening
    // quotation mark.
    std::memcpy(o, skeleton.data() + copied, at[i] - copied);
    o += at[i] - copied;
    *o++ = '"';
    const auto& data = ctx.sources[i]->data;
    base64::encode_to(std::span<const std::uint8_t>(data), o);
    o += base64::encoded_size(data.size());
    *o++ = '"';
    copied = value_end;
  }
  std::memcpy(o, skeleton.data() + copied, skeleton.size() - copied);
  o += skeleton.size() - copied;
  // The computed size and the bytes actually written must agree, else nothing is returned and the
  // full write is used.
  if (static_cast<std::size_t>(o - out.data()) != total) return std::nullopt;
  return out;
}

}  // namespace

// These pass no context, so photos are always written inline as base64.
Out source_image_to_json(const SourceImage& s) { return source_image_json(s, nullptr); }
Out layer_to_json(const Layer& l) { return layer_json(l, nullptr); }
Out project_to_json(const Project& p) { return project_json(p, nullptr); }

// Layers are checked before elements. A count exactly at its limit is accepted.
std::optional<std::string> count_refusal(std::size_t layers, std::size_t elements) {
  if (layers > kMaxProjectLayers) {
    return "a project holds at most " + std::to_string(kMaxProjectLayers) + " layers; this one has " +
           std::to_string(layers);
  }
  if (elements > kMaxProjectElements) {
    return "a project holds at most " + std::to_string(kMaxProjectElements) +
           " paint edits, backstitches and French knots; this one has " + std::to_string(elements);
  }
  return std::nullopt;
}

Result<std::string, DocError> to_json_bytes(const Project& project) {
  // Non-finite numbers are refused before anything is written, since JSON has no form for them.
  if (auto where = non_finite_value(project)) {
    return err(doc_json_error("cannot write a number that is not finite: " + *where));
  }
  std::size_t elements = 0;
  // These are the same three counts per layer that count_refusal_of adds up when a current-version
  // file is read.
  for (const auto& l : project.layers) elements += l.pixel_edits.size() + l.backstitches.size() + l.french_knots.size();
  if (auto refused = count_refusal(project.layers.size(), elements)) return err(doc_json_error(std::move(*refused)));
  WriteContext ctx;
  ctx.stand_ins = true;
  // The skeleton holds markers where the photos go, so the writer never escapes the long base64
  // texts.
  const std::string skeleton = json::dump_pretty(envelope_json(project, &ctx));
  if (auto whole = put_sources_in_place(skeleton, ctx)) return std::move(*whole);
  // The fallback writes every photo through the writer's own escaping, which gives the same bytes
  // but more slowly.
  return json::dump_pretty(envelope_json(project, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Reading

Read<SourceImage> source_image_from_json(const Value& v) {
  SourceImage s;
  const Field fields[] = {
      Field{"data", true,
            [&s](const Value& x) -> std::optional<json::Error> {
              if (!x.is_string()) return json::invalid_type(x, "a string");
              auto bytes = base64::decode(x.get_ref<const std::string&>());
              if (!bytes) return json::Error{std::string(base64::kInvalidCharacter)};
              s.data = std::move(bytes).value();
              return std::nullopt;
            }},
      json::field("mime_type", true, &s.mime_type, json::read_string),
      json::field("width", true, &s.width, json::read_u32),
      json::field("height", true, &s.height, json::read_u32),
      json::field("imported_at", true, &s.imported_at, json::read_string),
  };
  if (auto e = json::read_record(v, "struct SourceImage", fields)) return err(std::move(*e));
  return s;
}

Field stored_chart_field(std::optional<Pattern>* chart, bool* unreadable) {
  return Field{"pattern", false, [chart, unreadable](const Value& x) -> std::optional<json::Error> {
                 // Both outputs are reset before reading, so a value from before never remains.
                 // When "pattern" is absent the lambda does not run and both keep whatever the
                 // caller set.
                 chart->reset();
                 *unreadable = false;
                 if (x.is_null()) return std::nullopt;
                 auto read = pattern_from_json(x);
                 if (read) {
                   *chart = std::move(read).value();
                 } else {
                   *unreadable = true;
                 }
                 // An unreadable chart only sets the flag; the layer is still read.
                 return std::nullopt;
               }};
}

Read<Canvas> canvas_from_json(const Value& v) {
  // The canvas is read as [width, height].
  auto r = json::read_fixed<std::uint32_t, 2>(v, json::read_u32, "a tuple of size 2");
  if (!r) return err(std::move(r).error());
  return Canvas{(*r)[0], (*r)[1]};
}

Read<Layer> layer_from_json(const Value& v) {
  Layer l;
  // The common fields and the kind come first, and the body of that kind is then read from the
  // same object.
  auto kind = layer_head_from_json(v, kFileLayerForms, l);
  if (!kind) return err(std::move(kind).error());
  auto body = body_from_json(v, *kind);
  if (!body) return err(std::move(body).error());
  l.body = std::move(body).value();
  return l;
}

Read<Project> project_from_json(const Value& v) {
  Project p;
  const Field fields[] = {
      json::field("title", true, &p.title, json::read_string),
      json::field("author", false, &p.author, json::read_optional_string),
      json::field("fabric_count", true, &p.fabric_count, json::read_u32),
      json::field("brand", false, &p.brand, [](const Value& x) { return read_brand(x); }),
      json::field("canvas", true, &p.canvas, canvas_from_json),
      json::field("layers", true, &p.layers, [](const Value& x) { return json::read_seq<Layer>(x, layer_from_json); }),
      json::field("created_at", true, &p.created_at, json::read_string),
      json::field("modified_at", true, &p.modified_at, json::read_string),
  };
  if (auto e = json::read_record(v, "struct Project", fields)) return err(std::move(*e));
  return p;
}

std::uint32_t stored_version(const Value& document) {
  // A non-negative integer that fits 64 bits, reduced to its low 32 bits; anything else counts
  // as 0.
  std::uint32_t version = 0;
  if (!document.is_object()) return version;
  if (auto it = document.find("version"); it != document.end()) {
    if (it->is_number_unsigned()) {
      // Examples: 4294967299 (2^32 + 3) gives 3 and takes the version-3 path, while -1, a float
      // such as 4.0 or a string each give 0.
      version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      version = static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
  }
  return version;
}

Result<Project, DocError> project_from_document(Value& document, std::size_t elements_besides) {
  // 1. The magic, before the version is looked at.
  std::string magic;
  bool magic_ok = false;
  // The magic is checked before the version, so a file that is not a project is always refused as
  // a magic mismatch. An absent or non-string magic is shown as the empty text.
  if (document.is_object()) {
    auto it = document.find("magic");
    if (it != document.end() && it->is_string()) {
      magic = it->get<std::string>();
      magic_ok = magic == kProjectMagic;
    }
  }
  if (!magic_ok) return err(doc_format_error("magic mismatch: " + utf8::clipped(magic)));

  // 2. The version.
  const std::uint32_t version = stored_version(document);

  // 3. Dispatch.
  if (version == 3 || version == kProjectFormatVersion) {
    // The counts are checked only for the two versions that will be read; every other version is
    // refused by number alone.
    if (auto refused = count_refusal_of(document, version, elements_besides)) {
      return err(doc_json_error(std::move(*refused)));
    }
  }
  // The document is moved into the migration, so it is not used after this.
  if (version == 3) return project_from_value(std::move(document));
  if (version == kProjectFormatVersion) {
    Project project;
    std::uint32_t stored_version = 0;
    std::string stored_magic;
    const Field fields[] = {
        json::field("version", true, &stored_version, json::read_u32),
        json::field("magic", true, &stored_magic, json::read_string),
        json::field("project", true, &project, project_from_json),
    };
    if (auto e = json::read_record(document, "struct ProjectJsonEnvelope", fields)) {
      // A refusal here is a Json error carrying the record reader's message.
      return err(doc_json_error(std::move(e->message)));
    }
    return project;
  }
  // A missing or unreadable version counts as 0 and gets this message too.
  if (version < 3) {
    return err(
        doc_format_error("This file was saved by an older Corvane Studio (v" + std::to_string(version) +
                         "). Layers were introduced in v3; please re-create the project from the source photo."));
  }
  return err(doc_format_error("unsupported version: " + std::to_string(version) + " (this build understands up to v" +
                              std::to_string(kProjectFormatVersion) + ")"));
}

Result<Project, DocError> from_json_bytes(std::string_view bytes) {
  // When the direct reader gives no project, the bytes are read again through a parsed document.
  if (auto project = project_from_text(bytes)) return std::move(*project);
  return from_json_bytes_through_document(bytes);
}

Result<Project, DocError> from_json_bytes_through_document(std::string_view bytes) {
  // 1. The retired database format, recognised by its 16-byte header.
  if (bytes.size() >= kSqliteHeader.size() && bytes.substr(0, kSqliteHeader.size()) == kSqliteHeader) {
    return err(doc_format_error(std::string(kSqliteText)));
  }

  // 2. Exactly one JSON value; the parser's own message is not passed on. A JSON text whose
  // document would take more memory than its length allows is refused for that, as a Json error.
  auto parsed = json::parse_document(bytes, json::ParseOptions{.max_depth = kFileDepth, .allow_bom = false});
  if (!parsed) {
    // Only the TooLarge failure keeps its message; every other parse failure becomes the one
    // Format text.
    if (parsed.error().failure == json::ParseFailure::TooLarge) {
      return err(doc_json_error(std::move(parsed).error().message));
    }
    return err(doc_format_error(std::string(kNotJsonText)));
  }
  Value document = std::move(parsed).value();
  // A large document is freed without allocating, also when memory runs out while its records
  // are read.
  json::ReleaseOnExit<Value> released{document};

  // 3. The magic, the version and the records.
  return project_from_document(document, 0);
}

// ---------------------------------------------------------------------------------------------

std::string time_stamp(std::uint64_t seconds_since_epoch) {
  // For example, 90 gives "@90".
  return std::string("@").append(std::to_string(seconds_since_epoch));
}

std::string time_stamp_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock before the epoch clamps to 0, giving "@0".
  return time_stamp(secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

}  // namespace cv
