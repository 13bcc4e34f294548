#pragma once
// The two ways a project file is read, which from_json_bytes joins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cv/doc.hpp"
#include "cv/json.hpp"

namespace cv {

// Containers of a project file may nest this deep.
inline constexpr int kFileDepth = 127;

// The file's "version" as the reader takes it: a non-negative integer that fits 64 bits, reduced
// to its low 32 bits; anything else (or none) is 0.
std::uint32_t stored_version(const json::Value& document);

// The project of a parsed file, or the refusal from its magic on (from_json_bytes' order).
// `elements_besides`: paint edits, backstitches and French knots read already and not held in
// the document, counted with its own.
Result<Project, DocError> project_from_document(json::Value& document, std::size_t elements_besides);

// A current project file read straight from its text: its layers' paint edits, backstitches and
// French knots into their records as they are read, the rest into a document read as
// project_from_document reads it. Nothing when the text is anything but a well-formed current
// project whose every record reads, or is written in a form this reader does not take (the
// array form of a record, a repeated key among those it reads itself): the general way answers
// those.
std::optional<Project> project_from_text(std::string_view text);

}  // namespace cv
