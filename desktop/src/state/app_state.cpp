#include "state/app_state.hpp"

namespace cv::app {

bool insert_document(AppState& state, const std::string& id, OpenDocument doc) {
  return state.documents.try_emplace(id, std::move(doc)).second;
}

OpenDocument* find_document(AppState& state, std::string_view id) {
  auto it = state.documents.find(id);
  return it == state.documents.end() ? nullptr : &it->second;
}

}  // namespace cv::app
