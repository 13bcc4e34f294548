/*
 * Makes, inserts and finds the documents of the shared state; a stored chart is checked by
 * make_pattern once, when it is built, and an insert never replaces a held document.
 */
#include "state/app_state.hpp"

namespace cv::app {

StoredChart::StoredChart(std::optional<Pattern> chart) {
  if (!chart) return;
  // Made from a copy, so that a chart that cannot be made is held as it was read.
  Pattern read = *chart;
  auto made = make_pattern(read.width, read.height, std::move(read.cells), std::move(read.palette), read.brand);
  if (made) {
    chart_ = std::move(made).value();
  } else {
    // On refusal the original is kept with its fault, so made() answers null while operator* still
    // shows it.
    chart_ = std::move(chart);
    fault_ = std::move(made).error();
  }
}

OpenDocument new_document(std::vector<std::uint8_t> source_bytes, std::string mime_type, QuantizeParams params,
                          StoredChart pattern, DocumentInfo info, std::shared_ptr<const DecodedImage> working_image) {
  OpenDocument doc;
  doc.source_bytes = std::move(source_bytes);
  doc.mime_type = std::move(mime_type);
  doc.pattern = std::move(pattern);
  doc.title = std::move(info.title);
  doc.author = std::move(info.author);
  doc.on_disk_path = std::move(info.on_disk_path);
  doc.params = params;
  doc.fabric_count = info.fabric_count;
  doc.working_image = std::move(working_image);
  // The source size and image_revision stay zero and preprocessed stays null until later commands
  // set them.
  return doc;
}

std::string insert_document(AppState& state, std::string id, OpenDocument doc,
                            const std::function<std::string()>& fresh_id) {
  while (state.documents.contains(id)) id = fresh_id();
  // The loop above left the id unused, so this emplace always inserts.
  state.documents.emplace(id, std::move(doc));
  return id;
}

OpenDocument* find_document(AppState& state, std::string_view id) {
  auto it = state.documents.find(id);
  // The map's std::less<> comparator lets a string_view look up without building a std::string.
  return it == state.documents.end() ? nullptr : &it->second;
}

}  // namespace cv::app
