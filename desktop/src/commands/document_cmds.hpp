#pragma once
// document_open, document_save and document_copy: their argument records, readers, bodies and rows.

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

struct DocumentCopyArgs {
  std::string doc_id;
};

// document_open's argument is the text "path" at the top level of the call's body.
json::Read<std::string> read_document_open_path(const json::Value& v);
json::Read<DocumentSaveArgs> read_document_save_args(const json::Value& v);
json::Read<DocumentCopyArgs> read_document_copy_args(const json::Value& v);

CmdResult<std::string> document_open(AppState& state, std::string path);
CmdResult<std::string> document_save(AppState& state, DocumentSaveArgs args);
// A new document that holds what the document `doc_id` holds: its picture as stored (the same
// bytes, at their size), its params and chart, title, author and fabric count, and the same
// working image and pre-processed buffer (shared, never changed). It names no file. What is done
// to either document afterwards leaves the other as it was.
CmdResult<std::string> document_copy(AppState& state, DocumentCopyArgs args);

// The rows of these commands in the command table.
std::span<const CommandRow> document_cmds_rows();

}  // namespace cv::app
