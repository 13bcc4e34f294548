// project_open and project_save: the whole layered project.

#include "commands/commands.hpp"
#include "commands/dto.hpp"
#include "commands/helpers.hpp"
#include "cv/doc.hpp"
#include "cv/image.hpp"

namespace cv::app {

CmdResult<std::string> project_open(AppState& state, ProjectOpenArgs args) {
  auto bytes = read_whole_file(args.path);
  if (!bytes) return err(std::move(bytes).error());
  auto parsed = from_json_bytes(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return err(CmdError::doc(display(parsed.error())));
  bytes = std::vector<std::uint8_t>{};
  Project& p = *parsed;

  ProjectDto dto;
  dto.title = p.title;
  dto.author = p.author;
  dto.fabric_count = p.fabric_count;
  dto.brand = p.brand;
  dto.canvas = {p.canvas.width, p.canvas.height};

  std::vector<std::pair<std::size_t, OpenDocument>> pending;  // layer index, document
  for (auto& layer : p.layers) {
    LayerDto l;
    l.id = layer.id;
    l.name = layer.name;
    l.visible = layer.visible;
    l.offset_x = layer.offset_x;
    l.offset_y = layer.offset_y;
    l.pixel_edits = layer.pixel_edits;
    l.backstitches = layer.backstitches;
    l.french_knots = layer.french_knots;
    if (auto* image = std::get_if<ImageBody>(&layer.body)) {
      LayerImageDto body;
      body.backend_doc_id = new_doc_id();
      body.source_preview = make_preview_data_url(image->source.data, image->source.mime_type);
      if (image->pattern) body.pattern = PatternDto::from(*image->pattern);
      body.params = image->params;

      OpenDocument doc;
      auto decoded = decode_image(image->source.data);
      if (decoded) {
        body.source_width = decoded->width;
        body.source_height = decoded->height;
        doc.working_image = std::make_shared<const DecodedImage>(std::move(decoded).value());
      } else {
        body.source_width = image->source.width;
        body.source_height = image->source.height;
      }
      doc.source_bytes = std::move(image->source.data);
      doc.mime_type = std::move(image->source.mime_type);
      doc.title = p.title;
      doc.author = p.author;
      doc.on_disk_path = args.path;
      doc.params = image->params;
      doc.fabric_count = p.fabric_count;
      doc.pattern = std::move(image->pattern);
      pending.emplace_back(dto.layers.size(), std::move(doc));
      l.body = std::move(body);
    } else if (auto* text = std::get_if<TextBody>(&layer.body)) {
      l.body = SaveTextBody{text->content, text->font, text->size, text->weight, text->align, text->color_code};
    } else if (auto* symbol = std::get_if<SymbolBody>(&layer.body)) {
      l.body = SaveSymbolBody{symbol->symbol_id, symbol->size, symbol->color_code};
    } else {
      l.body = SaveBlankBody{};
    }
    dto.layers.push_back(std::move(l));
  }
  {
    std::lock_guard lock(state.mutex);
    for (auto& [layer, doc] : pending) {
      auto& image = std::get<LayerImageDto>(dto.layers[layer].body);
      image.backend_doc_id = insert_document(state, std::move(image.backend_doc_id), std::move(doc), new_doc_id);
    }
  }
  return reply_text(to_json(dto));
}

CmdResult<std::string> project_save(AppState& state, ProjectSaveArgs args) {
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
      Layer layer;
      layer.id = std::move(in.id);
      layer.name = std::move(in.name);
      layer.visible = in.visible;
      layer.offset_x = in.offset_x;
      layer.offset_y = in.offset_y;
      layer.pixel_edits = std::move(in.pixel_edits);
      layer.backstitches = std::move(in.backstitches);
      layer.french_knots = std::move(in.french_knots);
      if (auto* image = std::get_if<SaveImageBody>(&in.body)) {
        const OpenDocument* doc = find_document(state, image->backend_doc_id);
        if (!doc) return err(CmdError::not_found(image->backend_doc_id));
        ImageBody body;
        body.source.data = doc->source_bytes;
        body.source.mime_type = doc->mime_type;
        body.source.imported_at = stamp;
        body.params = doc->params;
        body.pattern = doc->pattern;
        layer.body = std::move(body);
      } else if (auto* text = std::get_if<SaveTextBody>(&in.body)) {
        layer.body = TextBody{std::move(text->content), std::move(text->font), text->size, std::move(text->weight),
                              std::move(text->align), std::move(text->color_code)};
      } else if (auto* symbol = std::get_if<SaveSymbolBody>(&in.body)) {
        layer.body = SymbolBody{std::move(symbol->symbol_id), symbol->size, std::move(symbol->color_code)};
      } else {
        layer.body = BlankBody{};
      }
      project.layers.push_back(std::move(layer));
    }
    bytes = to_json_bytes(project);
  }
  if (!bytes) return err(CmdError::doc(display(bytes.error())));
  const auto& text = *bytes;
  auto written = write_file_replacing(
      args.path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return err(CmdError::io(written.error().message));
  return string_reply(args.path);
}

}  // namespace cv::app
