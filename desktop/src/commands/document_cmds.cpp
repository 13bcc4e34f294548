// document_open and document_save: a project file as the carrier of one image document; and
// document_copy, a document held twice.

#include "commands/document_cmds.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/reply_records.hpp"
#include "commands/error.hpp"
#include "commands/document_support.hpp"
#include "cv/doc.hpp"
#include "cv/json.hpp"
#include "state/app_state.hpp"

namespace cv::app {

namespace {

struct DocumentSaveArgs {
  std::string doc_id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::uint32_t> fabric_count;
  std::optional<std::string> author;
};

struct DocumentCopyArgs {
  std::string doc_id;
};

// document_open's argument is the text "path" at the top level of the call's body.
json::Read<std::string> read_document_open_path(const json::Value& v) { return json::read_string(v); }

json::Read<DocumentSaveArgs> read_document_save_args(const json::Value& v) {
  DocumentSaveArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("path", true, &a.path, json::read_string),
      json::field("title", false, &a.title, json::read_optional_string),
      json::field("fabric_count", false, &a.fabric_count,
                  [](const json::Value& x) { return json::read_nullable<std::uint32_t>(x, json::read_u32); }),
      json::field("author", false, &a.author, json::read_optional_string),
  };
  if (auto e = json::read_record(v, "struct DocumentSaveArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<DocumentCopyArgs> read_document_copy_args(const json::Value& v) {
  DocumentCopyArgs a;
  const json::Field fields[] = {json::field("doc_id", true, &a.doc_id, json::read_string)};
  if (auto e = json::read_record(v, "struct DocumentCopyArgs", fields)) return err(std::move(*e));
  return a;
}

CmdResult<std::string> document_open(AppState& state, std::string path, const CallContext& context) {
  auto file = chosen_file(context, path);
  if (!file) return err(std::move(file).error());
  // As for project_open; this reply has no place to tell which version opens.
  if (auto recovered = files::recover_interrupted_save(**file); !recovered) {
    return err(io_error(std::move(recovered).error()));
  }
  files::FileStamp read_stamp;
  auto bytes = files::read_whole_file(**file, &read_stamp);
  if (!bytes) return err(io_error(std::move(bytes).error()));
  auto project = from_json_bytes(std::span<const std::uint8_t>(*bytes));
  if (!project) return err(CmdError::doc(display(project.error())));
  remember_file(state, **file, read_stamp);
  bytes = std::vector<std::uint8_t>{};
  Project& p = *project;
  if (p.layers.empty()) return err(CmdError::not_found("Project has no layers"));
  auto* image = std::get_if<ImageBody>(&p.layers.front().body);
  if (!image) {
    return err(CmdError::not_found("First image layer not found — open this file via project_open instead."));
  }

  DocumentDto dto;
  dto.id = new_doc_id();
  dto.source_preview = make_preview_data_url(image->source.data, image->source.mime_type);
  if (image->pattern) dto.pattern = PatternDto::from(*image->pattern);
  dto.title = p.title;
  dto.author = p.author;
  dto.fabric_count = p.fabric_count;
  dto.params = image->params;
  dto.source_width = image->source.width;
  dto.source_height = image->source.height;
  dto.on_disk_path = path;

  OpenDocument doc =
      new_document(std::move(image->source.data), std::move(image->source.mime_type), image->params,
                   std::move(image->pattern), DocumentInfo{p.title, p.author, path, p.fabric_count}, nullptr);
  // Not decoded here: the picture keeps the size the file stored until it is.
  doc.source_width = dto.source_width;
  doc.source_height = dto.source_height;
  {
    std::lock_guard lock(state.mutex);
    dto.id = insert_document(state, std::move(dto.id), std::move(doc), new_doc_id);
  }
  return reply_text(dto);
}

CmdResult<std::string> document_save(AppState& state, DocumentSaveArgs args, const CallContext& context) {
  Project project;
  {
    std::lock_guard lock(state.mutex);
    OpenDocument* doc = find_document(state, args.doc_id);
    if (!doc) return err(CmdError::not_found(args.doc_id));
    if (args.title) doc->title = *args.title;
    if (args.author) doc->author = *args.author;
    if (args.fabric_count) doc->fabric_count = *args.fabric_count;

    const std::string stamp = time_stamp_now();
    project.title = doc->title;
    project.author = doc->author;
    project.fabric_count = doc->fabric_count;
    if (doc->pattern) {
      project.brand = doc->pattern->brand;
      project.canvas = Canvas{doc->pattern->width, doc->pattern->height};
    } else {
      project.brand = doc->params.brand;
      project.canvas = Canvas{doc->params.width, doc->params.height};
    }
    Layer layer;
    layer.id = "layer-1";
    layer.name = "Background";
    layer.visible = true;
    layer.body = image_body_of(*doc, stamp);
    project.layers.push_back(std::move(layer));
    project.created_at = stamp;
    project.modified_at = stamp;
  }

  auto bytes = to_json_bytes(project);
  if (!bytes) return err(CmdError::doc(display(bytes.error())));
  project = Project{};
  const auto& text = *bytes;
  if (auto saved = save_text_to_chosen(state, context, args.path, text); !saved) return err(std::move(saved).error());

  // The document names the file it was saved to only once that file really holds it.
  {
    std::lock_guard lock(state.mutex);
    if (OpenDocument* doc = find_document(state, args.doc_id)) doc->on_disk_path = args.path;
  }
  return string_reply(args.path);
}

// A new document that holds what the document `doc_id` holds: its picture as stored (the same
// bytes, at their size), its params and chart, title, author and fabric count, and the same
// working image and pre-processed buffer (shared, never changed). It names no file. What is done
// to either document afterwards leaves the other as it was.
CmdResult<std::string> document_copy(AppState& state, DocumentCopyArgs args) {
  OpenDocument copy;
  {
    std::lock_guard lock(state.mutex);
    const OpenDocument* doc = find_document(state, args.doc_id);
    if (!doc) return err(CmdError::not_found(args.doc_id));
    copy = *doc;
  }
  copy.on_disk_path.reset();
  copy.image_revision = 0;

  DocumentDto dto;
  dto.id = new_doc_id();
  dto.title = copy.title;
  dto.author = copy.author;
  dto.fabric_count = copy.fabric_count;
  dto.params = copy.params;
  if (copy.pattern) dto.pattern = PatternDto::from(*copy.pattern);
  dto.source_width = copy.source_width;
  dto.source_height = copy.source_height;
  std::string reply = reply_text(dto, copy.source_bytes, copy.mime_type);

  return register_with_reply(state, std::move(dto.id), std::move(copy), std::move(reply));
}

constexpr CommandRow kRows[] = {
    {"document_open", "path", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_document_open_path, document_open>,
     opens_project(kPathIsArgument)},
    {"document_save", "args", Runs::Task, CmdErrorKind::Doc, decode_and_run<read_document_save_args, document_save>,
     writes_file(1)},
    {"document_copy", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_document_copy_args, document_copy>},
};

}  // namespace

std::span<const CommandRow> document_cmds_rows() { return kRows; }

}  // namespace cv::app
