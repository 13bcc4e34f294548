// project_open and project_save: the whole layered project.

#include "commands/project_cmds.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "commands/reply_records.hpp"
#include "commands/error.hpp"
#include "commands/document_support.hpp"
#include "commands/project_records.hpp"
#include "commands/argument_readers.hpp"
#include "cv/base64.hpp"
#include "cv/doc.hpp"
#include "cv/image.hpp"
#include "cv/pattern.hpp"
#include "cv/utf8.hpp"
#include "cv/variant.hpp"
#include "state/app_state.hpp"

namespace cv::app {

namespace {

struct ProjectOpenArgs {
  std::string path;
};

// How project_save names a layer's records in its messages; "visible" is required.
constexpr LayerRecordForms kSaveLayerForms{
    .layer = "struct ProjectSaveLayer",
    .overlays = {.backstitch = "struct BackstitchSegmentDto",
                 .french_knot = "struct FrenchKnotPointDto",
                 .vertex = "an array of length 2"},
    .visible_required = true,
};

// What the user is told of an image layer whose stored chart was damaged (its name clipped, as
// a name may be any length).
std::string damaged_chart_notice(std::string_view layer_name) {
  return "The chart of the layer “" + utf8::clipped(layer_name) +
         "” was damaged in the file and is being made again from its picture and settings; check the threads and "
         "symbols you had changed on it.";
}

// A layer's picture decoded ahead of the layers before it, the limit it was decoded within and
// what its decode took.
struct Decoded {
  std::optional<DecodedImage> image;
  std::uint64_t limit = 0;
  std::uint64_t spent = 0;
};

// The image layers' pictures decoded side by side in the data-parallel pool, each within a share
// of the budget that the decodes under way and those kept leave, so that together they never hold
// more than the budget. A decode that succeeds within a limit succeeds within any larger one, so
// one that succeeded here is the decode its layer gets in turn when the budget left then is at
// least the limit it had here. (Not merely what it took: a decode may need more room than it is
// charged, as libpng's row buffers of a picture of a few rows, or libjpeg's tables of a small
// progressive one.) Any other is decoded again in turn with the budget left, as it would be alone.
std::vector<Decoded> decode_ahead(const std::vector<Layer>& layers, std::uint64_t budget) {
  std::vector<Decoded> out(layers.size());
  std::mutex mutex;
  std::uint64_t left = budget;
  const std::uint64_t shares = std::max(1, tbb::this_task_arena::max_concurrency());
  tbb::parallel_for(std::size_t{0}, layers.size(), [&](std::size_t i) {
    const auto* image = std::get_if<ImageBody>(&layers[i].body);
    if (!image) return;
    std::uint64_t limit = 0;
    {
      std::lock_guard lock(mutex);
      limit = left / shares;
      left -= limit;
    }
    std::uint64_t spent = 0;
    auto decoded = decode_image(image->source.data, DecodeLimits{.max_alloc = limit}, spent);
    std::lock_guard lock(mutex);
    if (decoded && spent <= limit) {
      left += limit - spent;
      out[i].limit = limit;
      out[i].spent = spent;
      out[i].image = std::move(decoded).value();
    } else {
      left += limit;
    }
  });
  return out;
}

}  // namespace

json::Out to_json(const LayerDto& l) {
  json::Out o = json::object_with_room(kLayerMembersRoom);
  json::ReleaseOnThrow<json::Out> built{o};
  put_layer_head(o, l);
  std::visit(Overloaded{
                 [&o](const LayerImageDto& image) {
                   o["backend_doc_id"] = image.backend_doc_id;
                   o["params"] = params_to_json(image.params);
                   o["pattern"] = pattern_json_or_null(image.pattern);
                   o["source_preview"] = image.source_preview;
                   o["source_width"] = image.source_width;
                   o["source_height"] = image.source_height;
                 },
                 [&o](const TextBody& text) { put_text_body(o, text); },
                 [&o](const SymbolBody& symbol) { put_symbol_body(o, symbol); },
                 [](const BlankBody&) {},
             },
             l.body);
  return o;
}

json::Out to_json(const ProjectDto& p) {
  json::Out o = json::object_with_room(p.notices.empty() ? 6 : 7);
  json::ReleaseOnThrow<json::Out> built{o};
  o["title"] = p.title;
  o["author"] = opt_string_json(p.author);
  o["fabric_count"] = p.fabric_count;
  o["brand"] = std::string(brand_json_name(p.brand));
  o["canvas"] = json::Out::array({p.canvas[0], p.canvas[1]});
  json::Out layers = json::Out::array();
  json::ReleaseOnThrow<json::Out> built_layers{layers};
  layers.get_ref<json::Out::array_t&>().reserve(p.layers.size());  // a layer is never left in flight
  for (const auto& l : p.layers) layers.push_back(to_json(l));
  o["layers"] = std::move(layers);
  if (!p.notices.empty()) {
    json::Out notices = json::Out::array();
    for (const auto& n : p.notices) notices.push_back(n);
    o["notices"] = std::move(notices);
  }
  return o;
}

namespace {

// How the writer shows a layer's paint edits, and an image layer's preview, when they are empty.
// Neither text can stand anywhere else in the reply: inside a written string every quotation mark
// is escaped, and no other record has these keys.
constexpr std::string_view kEmptyEdits = "\"pixel_edits\":{}";
constexpr std::string_view kEmptyStitches = "\"backstitches\":[]";
constexpr std::string_view kEmptyKnots = "\"french_knots\":[]";
constexpr std::string_view kEmptyPreview = "\"source_preview\":\"\"";

// The members of a paint-edit object as the compact writer writes them.
void append_edits(std::string& out, const PixelEdits& edits) {
  bool first = true;
  for (const auto& [key, code] : edits) {
    if (!first) out += ',';
    first = false;
    append_json_text(out, key);
    out += ':';
    if (code) {
      append_json_text(out, *code);
    } else {
      out += "null";
    }
  }
}

void append_point(std::string& out, const GridPoint& p) {
  out += '[';
  out += std::to_string(p[0]);
  out += ',';
  out += std::to_string(p[1]);
  out += ']';
}

// The elements of a backstitch or French-knot list as the compact writer writes them.
void append_stitches(std::string& out, const std::vector<BackstitchSegment>& stitches) {
  bool first = true;
  for (const auto& s : stitches) {
    out += first ? "{\"a\":" : ",{\"a\":";
    first = false;
    append_point(out, s.a);
    out += ",\"b\":";
    append_point(out, s.b);
    out += ",\"color_code\":";
    append_json_text(out, s.color_code);
    out += '}';
  }
}

void append_knots(std::string& out, const std::vector<FrenchKnotPoint>& knots) {
  bool first = true;
  for (const auto& k : knots) {
    out += first ? "{\"x\":" : ",{\"x\":";
    first = false;
    out += std::to_string(k.x);
    out += ",\"y\":";
    out += std::to_string(k.y);
    out += ",\"color_code\":";
    append_json_text(out, k.color_code);
    out += '}';
  }
}

}  // namespace

namespace {

// The paint edits, backstitches and French knots (a million of them are allowed) and the previews
// are most of the reply. Through the writer each of them would be copied into a tree of its own
// and each preview looked at again character by character; here the rest is written with them
// empty, and they are put in place. A
// layer given its picture's bytes has its preview encoded straight into the text. With `restore`
// `p` is given back what was taken from it; without, it is left without its edits and previews.
std::string reply_with(ProjectDto& p, std::span<const std::optional<PreviewBytes>> pictures, bool restore) {
  struct Taken {
    PixelEdits edits;
    std::vector<BackstitchSegment> stitches;
    std::vector<FrenchKnotPoint> knots;
    std::optional<std::string> preview;
    std::optional<PreviewBytes> picture;
    std::optional<std::string> replaced;  // the record's own preview, while the picture's stands in it
  };
  std::vector<Taken> taken(p.layers.size());
  std::size_t room = 0;
  for (std::size_t i = 0; i < p.layers.size(); ++i) {
    auto& layer = p.layers[i];
    taken[i].edits = std::exchange(layer.pixel_edits, {});
    for (const auto& [key, code] : taken[i].edits) room += key.size() + (code ? code->size() : 4) + 6;
    taken[i].stitches = std::exchange(layer.backstitches, {});
    for (const auto& s : taken[i].stitches) room += s.color_code.size() + 64;
    taken[i].knots = std::exchange(layer.french_knots, {});
    for (const auto& k : taken[i].knots) room += k.color_code.size() + 48;
    auto* image = std::get_if<LayerImageDto>(&layer.body);
    if (!image) continue;
    if (i < pictures.size() && pictures[i]) {
      const PreviewBytes& picture = *pictures[i];
      if (plain_json_text(picture.mime)) {
        taken[i].picture = picture;
        room += picture.mime.size() + 13 + base64::encoded_size(picture.bytes.size());
        taken[i].preview = std::exchange(image->source_preview, {});
        continue;
      }
      taken[i].replaced = std::exchange(image->source_preview, make_preview_data_url(picture.bytes, picture.mime));
    }
    if (plain_json_text(image->source_preview)) {
      room += image->source_preview.size();
      taken[i].preview = std::exchange(image->source_preview, {});
    }
  }
  auto give_back = [&] {
    for (std::size_t i = 0; i < p.layers.size(); ++i) {
      p.layers[i].pixel_edits = std::move(taken[i].edits);
      p.layers[i].backstitches = std::move(taken[i].stitches);
      p.layers[i].french_knots = std::move(taken[i].knots);
      if (taken[i].preview) std::get<LayerImageDto>(p.layers[i].body).source_preview = std::move(*taken[i].preview);
    }
  };
  auto put_back_replaced = [&] {
    for (std::size_t i = 0; i < p.layers.size(); ++i) {
      if (taken[i].replaced) std::get<LayerImageDto>(p.layers[i].body).source_preview = std::move(*taken[i].replaced);
    }
  };
  const std::string head = json::dump_compact(to_json(p));

  // Where each goes: the closing delimiter of its empty value. The layers are written in order,
  // each one's edits, backstitches and knots before its preview.
  std::vector<std::size_t> at;
  at.reserve(2 * taken.size());
  std::size_t from = 0;
  auto find_after = [&](std::string_view empty) {
    const std::size_t pos = head.find(empty, from);
    if (pos == std::string::npos) return false;
    from = pos + empty.size() - 1;
    at.push_back(from);
    return true;
  };
  bool found = true;
  for (const auto& t : taken) {
    found = found && find_after(kEmptyEdits) && find_after(kEmptyStitches) && find_after(kEmptyKnots) &&
            (!t.preview || find_after(kEmptyPreview));
  }
  if (!found) {
    for (std::size_t i = 0; i < p.layers.size(); ++i) {
      if (taken[i].picture) {
        taken[i].replaced = std::move(taken[i].preview);
        taken[i].preview.reset();
        std::get<LayerImageDto>(p.layers[i].body).source_preview =
            make_preview_data_url(taken[i].picture->bytes, taken[i].picture->mime);
      }
    }
    give_back();
    std::string text = reply_text(to_json(p));
    if (restore) put_back_replaced();
    return text;
  }

  std::string out;
  out.reserve(head.size() + room);
  std::size_t copied = 0;
  auto next = at.begin();
  auto copy_to_next = [&] {
    out.append(head, copied, *next - copied);
    copied = *next++;
  };
  for (auto& t : taken) {
    copy_to_next();
    append_edits(out, t.edits);
    if (!restore) t.edits = PixelEdits{};
    copy_to_next();
    append_stitches(out, t.stitches);
    if (!restore) t.stitches = {};
    copy_to_next();
    append_knots(out, t.knots);
    if (!restore) t.knots = {};
    if (t.picture) {
      copy_to_next();
      append_preview_data_url(out, t.picture->bytes, t.picture->mime);
    } else if (t.preview) {
      copy_to_next();
      out += *t.preview;
      if (!restore) t.preview.reset();
    }
  }
  out.append(head, copied, std::string::npos);
  if (restore) {
    give_back();
    put_back_replaced();
  }
  return out;
}

}  // namespace

std::string reply_text(ProjectDto&& p) { return reply_with(p, {}, false); }

std::string reply_text(ProjectDto& p, std::span<const std::optional<PreviewBytes>> pictures) {
  return reply_with(p, pictures, true);
}

namespace {

json::Read<ProjectOpenArgs> read_project_open_args(const json::Value& v) {
  ProjectOpenArgs a;
  const json::Field fields[] = {json::field("path", true, &a.path, json::read_string)};
  if (auto e = json::read_record(v, "struct ProjectOpenArgs", fields)) return err(std::move(*e));
  return a;
}

// The body of the kind at position `kind`, its keys read from the layer object.
json::Read<ProjectSaveLayerBody> read_layer_body(const json::Value& layer, std::size_t kind) {
  auto made = variant_at<ProjectSaveLayerBody>(kind);
  if (!made) return err(json::invalid_value_desc(std::to_string(kind), "variant index 0 <= i < 4"));
  ProjectSaveLayerBody& body = *made;
  auto refused = std::visit(
      Overloaded{
          [&layer](SaveImageBody& b) {
            const json::Field fields[] = {json::field("backend_doc_id", true, &b.backend_doc_id, json::read_string)};
            return json::read_record(layer, "struct ProjectSaveLayerBody", fields);
          },
          [&layer](TextBody& b) { return take_body(text_body_from_json(layer), b); },
          [&layer](SymbolBody& b) { return take_body(symbol_body_from_json(layer), b); },
          [](BlankBody&) { return std::optional<json::Error>{}; },
      },
      body);
  if (refused) return err(std::move(*refused));
  return std::move(*made);
}

}  // namespace

json::Read<ProjectSaveLayer> read_project_save_layer(const json::Value& v) {
  Layer head;
  auto kind = layer_head_from_json(v, kSaveLayerForms, head);
  if (!kind) return err(std::move(kind).error());
  auto body = read_layer_body(v, *kind);
  if (!body) return err(std::move(body).error());
  return with_body(std::move(head), std::move(body).value());
}

namespace {

json::Read<std::vector<ProjectSaveLayer>> read_project_save_layers(const json::Value& v) {
  return json::read_seq<ProjectSaveLayer>(v, read_project_save_layer);
}

}  // namespace

json::Read<ProjectSaveArgs> read_project_save_args(const json::Value& v) {
  ProjectSaveArgs a;
  const json::Field fields[] = {
      json::field("path", true, &a.path, json::read_string),
      json::field("title", true, &a.title, json::read_string),
      json::field("author", false, &a.author, json::read_optional_string),
      json::field("fabric_count", true, &a.fabric_count, json::read_u32),
      json::field("brand", true, &a.brand, read_brand_name),
      json::field("canvas", true, &a.canvas,
                  [](const json::Value& x) { return json::read_fixed<std::uint32_t, 2>(x, json::read_u32); }),
      json::field("layers", true, &a.layers, read_project_save_layers),
  };
  if (auto e = json::read_record(v, "struct ProjectSaveArgs", fields)) return err(std::move(*e));
  return a;
}

namespace {

CmdResult<std::string> project_open(AppState& state, ProjectOpenArgs args, const CallContext& context) {
  auto file = chosen_file(context, args.path);
  if (!file) return err(std::move(file).error());
  // A save of this file that was cut short is settled before it is read; the user is told. One
  // that cannot be settled keeps the file from being read.
  auto recovered = files::recover_interrupted_save(**file);
  if (!recovered) return err(io_error(std::move(recovered).error()));
  auto settled = std::move(*recovered);
  files::FileStamp read_stamp;
  auto bytes = files::read_whole_file(**file, &read_stamp);
  if (!bytes) return err(io_error(std::move(bytes).error()));
  auto parsed = from_json_bytes(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return err(CmdError::doc(display(parsed.error())));
  remember_file(state, **file, read_stamp);
  bytes = std::vector<std::uint8_t>{};
  Project& p = *parsed;

  ProjectDto dto;
  dto.title = p.title;
  dto.author = p.author;
  dto.fabric_count = p.fabric_count;
  dto.brand = p.brand;
  dto.canvas = {p.canvas.width, p.canvas.height};
  if (settled) dto.notices.push_back(std::move(*settled));

  // What all image layers of one project may decode together: the limit of one decode. Past it
  // a layer's document gets no working image, as for an image that cannot be decoded, and chart
  // generation decodes its source when it needs it.
  std::uint64_t decode_budget = DecodeLimits{}.max_alloc;
  // From here the work is the images': their decoding, documents and previews.
  if (std::any_of(p.layers.begin(), p.layers.end(),
                  [](const Layer& l) { return std::holds_alternative<ImageBody>(l.body); })) {
    context.short_of_resources_as(CmdErrorKind::Image);
  }
  std::vector<Decoded> early = decode_ahead(p.layers, decode_budget);
  std::vector<std::pair<std::size_t, OpenDocument>> pending;  // layer index, document
  dto.layers.reserve(p.layers.size());
  // An image layer's part of the reply; its document is made and set aside to be inserted.
  auto open_image = [&](ImageBody& image, std::string_view layer_name, std::size_t index) -> LayerImageDto {
    LayerImageDto reply;
    reply.backend_doc_id = new_doc_id();
    // A stored chart is made as the document takes it; one that could not be read, or is not
    // whole, is not taken as the layer's chart (materials and export would refuse it, and a save
    // would write the damage again): the layer opens without one, and the interface makes it
    // again from its image and params.
    StoredChart chart(std::move(image.pattern));
    const bool damaged = image.stored_chart_unreadable || chart.fault() != nullptr;
    if (chart.fault()) chart = StoredChart{};
    if (damaged) dto.notices.push_back(damaged_chart_notice(layer_name));
    if (chart) reply.pattern = PatternDto::from(*chart);
    reply.params = image.params;

    std::shared_ptr<const DecodedImage> working;
    // Each decode is charged what it took, whether it succeeds or fails late (damaged data, too
    // many scans): what its size check allowed (its pixels and working buffers: a multi-scan
    // JPEG keeps every coefficient of the image), and the work of passes beyond what encoders
    // make. So a project costs no more than one decode however its images end.
    std::uint64_t spent = 0;
    Decoded& ahead = early[index];
    Result<DecodedImage, ImageError> decoded = DecodedImage{};
    if (ahead.image && ahead.limit <= decode_budget) {
      decoded = std::move(*ahead.image);
      spent = ahead.spent;
    } else {
      decoded = decode_image(image.source.data, DecodeLimits{.max_alloc = decode_budget}, spent);
    }
    ahead = Decoded{};
    decode_budget -= std::min(decode_budget, spent);
    if (decoded) {
      reply.source_width = decoded->width;
      reply.source_height = decoded->height;
      working = std::make_shared<const DecodedImage>(std::move(decoded).value());
    } else {
      reply.source_width = image.source.width;
      reply.source_height = image.source.height;
    }
    OpenDocument doc =
        new_document(std::move(image.source.data), std::move(image.source.mime_type), image.params, std::move(chart),
                     DocumentInfo{p.title, p.author, args.path, p.fabric_count}, std::move(working));
    doc.source_width = reply.source_width;
    doc.source_height = reply.source_height;
    pending.emplace_back(dto.layers.size(), std::move(doc));
    return reply;
  };
  for (auto& layer : p.layers) {
    LayerBodyDto body =
        std::visit(Overloaded{
                       [&](ImageBody& image) -> LayerBodyDto {
                         return open_image(image, layer.name, static_cast<std::size_t>(&layer - p.layers.data()));
                       },
                       [](TextBody& text) -> LayerBodyDto { return std::move(text); },
                       [](SymbolBody& symbol) -> LayerBodyDto { return std::move(symbol); },
                       [](BlankBody& blank) -> LayerBodyDto { return blank; },
                   },
                   layer.body);
    dto.layers.push_back(with_body(std::move(layer), std::move(body)));
  }
  // The reply is written before the documents are registered, each preview straight from its
  // document's picture (the documents' bytes stay where they are as they move). A document that
  // could not be held under its id is held under another, and the reply is written again.
  std::vector<std::optional<PreviewBytes>> pictures(dto.layers.size());
  for (const auto& [layer, doc] : pending) pictures[layer] = PreviewBytes{doc.source_bytes, doc.mime_type};
  std::string text = reply_text(dto, pictures);

  std::lock_guard lock(state.mutex);
  bool moved = false;
  for (auto& [layer, doc] : pending) {
    auto& image = std::get<LayerImageDto>(dto.layers[layer].body);
    std::string id = insert_document(state, image.backend_doc_id, std::move(doc), new_doc_id);
    if (id != image.backend_doc_id) moved = true;
    image.backend_doc_id = std::move(id);
  }
  if (!moved) return text;
  text = std::string();
  pictures.assign(dto.layers.size(), std::nullopt);
  for (const auto& [layer, doc] : pending) {
    const OpenDocument* held = find_document(state, std::get<LayerImageDto>(dto.layers[layer].body).backend_doc_id);
    pictures[layer] = PreviewBytes{held->source_bytes, held->mime_type};
  }
  return reply_text(dto, pictures);
}

CmdResult<std::string> project_save(AppState& state, ProjectSaveArgs args, const CallContext& context) {
  Result<std::string, DocError> bytes = std::string();
  {
    std::lock_guard lock(state.mutex);
    const std::string stamp = time_stamp_now();
    Project project;
    project.title = args.title;
    project.author = args.author;
    project.fabric_count = args.fabric_count;
    project.brand = args.brand;
    project.canvas = Canvas{args.canvas[0], args.canvas[1]};
    project.created_at = stamp;
    project.modified_at = stamp;
    for (auto& in : args.layers) {
      // An image layer takes its photograph, settings and chart from the document it names.
      auto body =
          std::visit(Overloaded{
                         [&](SaveImageBody& image) -> CmdResult<LayerBody> {
                           const OpenDocument* doc = find_document(state, image.backend_doc_id);
                           if (!doc) return err(CmdError::not_found(image.backend_doc_id));
                           return LayerBody{image_body_of(*doc, stamp)};
                         },
                         [](TextBody& text) -> CmdResult<LayerBody> { return LayerBody{std::move(text)}; },
                         [](SymbolBody& symbol) -> CmdResult<LayerBody> { return LayerBody{std::move(symbol)}; },
                         [](BlankBody& blank) -> CmdResult<LayerBody> { return LayerBody{blank}; },
                     },
                     in.body);
      if (!body) return err(std::move(body).error());
      project.layers.push_back(with_body(std::move(in), std::move(body).value()));
    }
    bytes = to_json_bytes(project);
  }
  if (!bytes) return err(CmdError::doc(display(bytes.error())));
  const auto& text = *bytes;
  if (auto saved = save_text_to_chosen(state, context, args.path, text); !saved) return err(std::move(saved).error());
  return string_reply(args.path);
}

constexpr CommandRow kRows[] = {
    {"project_open", "args", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_project_open_args, project_open>,
     opens_project(0)},
    {"project_save", "args", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_project_save_args, project_save>,
     writes_file(0)},
};

}  // namespace

std::span<const CommandRow> project_cmds_rows() { return kRows; }

}  // namespace cv::app
