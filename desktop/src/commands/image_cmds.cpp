// image_import, image_import_path, image_transform and document_new.

#include "commands/image_cmds.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/reply_records.hpp"
#include "commands/document_support.hpp"
#include "cv/image.hpp"
#include "cv/json.hpp"

namespace cv::app {

namespace {

struct ImageImportArgs {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
};

struct ImageImportPathArgs {
  std::string path;
};

json::Read<ImageImportArgs> read_image_import_args(const json::Value& v) {
  ImageImportArgs a;
  const json::Field fields[] = {
      json::field("bytes", true, &a.bytes,
                  [](const json::Value& x) { return json::read_seq<std::uint8_t>(x, json::read_u8); }),
      json::field("mime_type", false, &a.mime_type, json::read_optional_string),
      json::field("filename", false, &a.filename, json::read_optional_string),
  };
  if (auto e = json::read_record(v, "struct ImageImportArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<ImageImportPathArgs> read_image_import_path_args(const json::Value& v) {
  ImageImportPathArgs a;
  const json::Field fields[] = {json::field("path", true, &a.path, json::read_string)};
  if (auto e = json::read_record(v, "struct ImageImportPathArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<ImageTransformArgs> read_image_transform_args(const json::Value& v) {
  ImageTransformArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("op", true, &a.op, json::read_string),
  };
  if (auto e = json::read_record(v, "struct ImageTransformArgs", fields)) return err(std::move(*e));
  return a;
}

// The steps of an import after its decode, which use the data-parallel pool.
CmdResult<std::string> import_decoded(AppState& state, DecodedImage decoded,
                                      const std::optional<std::string>& filename) {
  const QuantizeParams params = default_params_for_image(decoded.width, decoded.height);
  auto working = std::make_shared<const DecodedImage>(to_working_image(std::move(decoded)));
  auto png = encode_png(*working);
  if (!png) return err(CmdError::image(png.error().message));

  DocumentDto dto;
  dto.id = new_doc_id();
  dto.title = title_from_filename(filename);
  dto.fabric_count = kDefaultFabricCount;
  dto.params = params;
  dto.source_width = working->width;
  dto.source_height = working->height;
  // The reply is written while the PNG is still at hand, so that its preview is encoded straight
  // into the reply and the PNG then handed to the document without a copy.
  std::string reply = reply_text(dto, *png, "image/png");

  OpenDocument doc =
      new_document(std::move(png).value(), "image/png", params, StoredChart{},
                   DocumentInfo{dto.title, std::nullopt, std::nullopt, kDefaultFabricCount}, std::move(working));
  doc.source_width = dto.source_width;  // the PNG kept is the working image's
  doc.source_height = dto.source_height;

  return register_with_reply(state, std::move(dto.id), std::move(doc), std::move(reply));
}

CmdResult<std::string> import_bytes(AppState& state, std::vector<std::uint8_t> bytes,
                                    const std::optional<std::string>& filename, const CallContext& context) {
  auto decoded = decode_image(std::move(bytes));
  if (!decoded) return err(CmdError::image(decoded.error().message));
  // The data-parallel pool has been starting behind the read and the decode (the rows' PoolStart);
  // the steps from here run in it.
  std::optional<CmdResult<std::string>> out;
  const bool entered =
      context.in_pool([&] { out.emplace(import_decoded(state, std::move(decoded).value(), filename)); });
  if (!entered) return err(CmdError::image("could not start a thread"));
  return std::move(*out);
}

CmdResult<std::string> image_import(AppState& state, ImageImportArgs args, const CallContext& context) {
  return import_bytes(state, std::move(args.bytes), args.filename, context);
}

CmdResult<std::string> image_import_path(AppState& state, ImageImportPathArgs args, const CallContext& context) {
  auto file = chosen_file(context, args.path);
  if (!file) return err(std::move(file).error());
  auto bytes = files::read_whole_file(**file);
  if (!bytes) return err(io_error(std::move(bytes).error()));
  return import_bytes(state, std::move(bytes).value(), file_name_of(args.path), context);
}

}  // namespace

CmdResult<std::string> image_transform(AppState& state, ImageTransformArgs args) {
  for (;;) {
    std::vector<std::uint8_t> source;
    std::shared_ptr<const DecodedImage> working;
    std::uint64_t revision = 0;
    {
      std::lock_guard lock(state.mutex);
      OpenDocument* doc = find_document(state, args.doc_id);
      if (!doc) return err(CmdError::not_found(args.doc_id));
      if (auto refused = unmade_chart_refusal(*doc)) return err(std::move(*refused));
      source = doc->source_bytes;
      working = doc->working_image;
      revision = doc->image_revision;
    }

    auto decoded = decode_image(source);
    if (!decoded) return err(CmdError::image(decoded.error().message));
    source = {};
    auto turned = transform_image(*decoded, args.op);
    if (!turned) return err(CmdError::invalid("unknown transform: " + utf8::clipped(args.op)));
    decoded = DecodedImage{};
    auto png = encode_png(*turned);
    if (!png) return err(CmdError::image(png.error().message));
    const std::uint32_t source_width = turned->width;
    const std::uint32_t source_height = turned->height;
    turned.reset();
    // The shared working image is turned here as well, not under the lock: one opened from a
    // project keeps its stored size and may take seconds to turn.
    std::shared_ptr<const DecodedImage> turned_working;
    if (working) {
      if (auto w = transform_image(*working, args.op))
        turned_working = std::make_shared<const DecodedImage>(std::move(*w));
    }

    if (state.between_phases) state.between_phases("image_transform");

    DocumentDto dto;
    {
      std::lock_guard lock(state.mutex);
      OpenDocument* doc = find_document(state, args.doc_id);
      if (!doc) return err(CmdError::not_found(args.doc_id));
      // Another transform replaced the image meanwhile: the bytes turned here are stale, and
      // storing them would leave the source turned differently from the working image and the
      // chart. Start again from the current image.
      // The same when a chart generation stored a working image meanwhile (made from the source
      // as it was): the one turned here would not be the document's.
      if (doc->image_revision != revision || doc->working_image != working) continue;
      if (auto refused = unmade_chart_refusal(*doc)) return err(std::move(*refused));
      doc->source_bytes = *png;
      doc->mime_type = "image/png";
      doc->source_width = source_width;
      doc->source_height = source_height;
      if (Pattern* chart = doc->pattern.made()) {
        chart->transform(args.op);
        dto.pattern = PatternDto::from(*doc->pattern);
      }
      if (doc->working_image) doc->working_image = std::move(turned_working);
      doc->preprocessed.reset();
      if (args.op == "rotate_cw" || args.op == "rotate_ccw") std::swap(doc->params.width, doc->params.height);
      ++doc->image_revision;
      dto.title = doc->title;
      dto.author = doc->author;
      dto.params = doc->params;
      dto.fabric_count = doc->fabric_count;
    }
    dto.id = args.doc_id;
    dto.source_width = source_width;
    dto.source_height = source_height;
    return reply_text(dto, *png, "image/png");
  }
}

namespace {

CmdResult<std::string> document_new(AppState&) { return string_reply(new_doc_id()); }

constexpr CommandRow kRows[] = {
    {"image_import",
     "args",
     Runs::Task,
     CmdErrorKind::Image,
     decode_and_run<read_image_import_args, image_import>,
     {},
     PoolStart::InBody},
    {"image_import_path", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_image_import_path_args, image_import_path>, reads_photo(0), PoolStart::InBody},
    {"image_transform", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_image_transform_args, image_transform>},
    {"document_new", "", Runs::Task, CmdErrorKind::InvalidRequest, run_bare<document_new>},
};

}  // namespace

std::span<const CommandRow> image_cmds_rows() { return kRows; }

}  // namespace cv::app
