#pragma once
// document_open and document_save: their argument records, readers, bodies and rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "commands/command_row.hpp"
#include "commands/error.hpp"
#include "cv/json.hpp"
#include "state/app_state.hpp"

namespace cv::app {

struct DocumentSaveArgs {
  std::string doc_id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::uint32_t> fabric_count;
  std::optional<std::string> author;
};

// document_open's argument is the text "path" at the top level of the call's body.
json::Read<std::string> read_document_open_path(const json::Value& v);
json::Read<DocumentSaveArgs> read_document_save_args(const json::Value& v);

CmdResult<std::string> document_open(AppState& state, std::string path);
CmdResult<std::string> document_save(AppState& state, DocumentSaveArgs args);

// The rows of these commands in the command table.
std::span<const CommandRow> document_cmds_rows();

}  // namespace cv::app
