#include "state/app_state.hpp"

namespace cv::app {

std::string insert_document(AppState& state, std::string id, OpenDocument doc,
                            const std::function<std::string()>& fresh_id) {
  while (state.documents.contains(id)) id = fresh_id();
  state.documents.emplace(id, std::move(doc));
  return id;
}

OpenDocument* find_document(AppState& state, std::string_view id) {
  auto it = state.documents.find(id);
  return it == state.documents.end() ? nullptr : &it->second;
}

}  // namespace cv::app
