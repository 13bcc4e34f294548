#pragma once
// Helpers shared by the command bodies: document ids, preview data URLs, titles from file names,
// the making of a chart that was read before it is used, and the file a command reads or writes
// (whole files are read and written by the unit cv_files).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.hpp"
#include "commands/command_row.hpp"
#include "cv/files.hpp"
#include "cv/doc.hpp"
#include "cv/pattern.hpp"
#include "state/app_state.hpp"

namespace cv::app {

// "doc-" followed by the decimal number of nanoseconds since the Unix epoch. Ids made by one
// process are strictly increasing: an id is never less than the previous one plus one, so two ids
// made within one tick of the clock still differ.
std::string new_doc_id();

// Registers `doc` under `id` (taking the lock) and answers `reply`, a document reply whose first
// member is that id ({"id":"…"): a document held under another id has that one put in its place.
std::string register_with_reply(AppState& state, std::string id, OpenDocument doc, std::string reply);

// "data:" + mime + ";base64," + the standard base64 text (padded, no line breaks) of `bytes`.
std::string make_preview_data_url(std::span<const std::uint8_t> bytes, std::string_view mime);
// The same text, appended to `out`.
void append_preview_data_url(std::string& out, std::span<const std::uint8_t> bytes, std::string_view mime);

// The title of an imported file: the stem of the last path component ("a.b.jpg" gives "a.b",
// ".hidden" stays whole), or "Untitled" when there is no usable name.
std::string title_from_filename(const std::optional<std::string>& filename);

// The last component of a path when it is a normal name (not "", ".", ".." or the root), as
// text: each malformed UTF-8 sequence becomes U+FFFD.
std::optional<std::string> file_name_of(std::string_view path);

// A document as an image layer's body keeps it in a file: its picture's bytes at their stored
// size, its settings and its chart as held, imported at `stamp`.
ImageBody image_body_of(const OpenDocument& doc, const std::string& stamp);

// The working image made from a decoded image: reduced (Lanczos3) so that its longer side is
// kWorkingImageMaxSide when it is longer, else the image itself.
DecodedImage to_working_image(DecodedImage image);

// A chart as it was read (from a file, or sent by the interface), made with make_pattern before
// it is used; its refusal is the invalid request that names the chart: `name` ("composed chart",
// "stored chart") and the fault.
CmdResult<Pattern> chart_made_from(Pattern read, std::string_view name);

// The refusal of a command that would use a document's chart that could not be made, naming it
// "stored chart"; nothing when the chart is made or there is none.
std::optional<CmdError> unmade_chart_refusal(const OpenDocument& doc);

// The document that export_pdf and materials_calculate name, and the chart they work on: the
// composed chart when one was sent (taken over, as it was read: the caller makes it with
// chart_made_from), else a copy of the document's own, made. Refusals: "document not found: " and
// the id; the invalid request "pattern not generated yet" when there is no chart at all; the
// stored chart's fault when it could not be made. The caller holds the lock.
struct DocumentChart {
  const OpenDocument* doc = nullptr;
  Pattern chart;
};
CmdResult<DocumentChart> composed_or_stored_chart(AppState& state, std::string_view doc_id,
                                                  std::optional<Pattern>& composed);

// The stored chart that pattern_recolor and pattern_set_symbol edit in place. Refusals:
// "document not found: " and the id, "pattern not generated yet", and unmade_chart_refusal. The
// caller holds the lock.
CmdResult<Pattern*> stored_chart_to_edit(AppState& state, std::string_view doc_id);

// Thread code to palette position; a code that occurs twice maps to its later position. The
// keys view the chart's codes.
std::map<std::string_view, std::size_t> code_positions(const Pattern& chart);

// The file at `path` that a command reads or writes: the one the window checked for this call,
// or, where no window checks the call, the path resolved here, once. No command resolves a path
// again after this.
CmdResult<std::shared_ptr<const files::ChosenFile>> chosen_file(const CallContext& context, const std::string& path);

// Remembers the file as this program read or wrote it (`stamp`). Takes the lock.
void remember_file(AppState& state, const files::ChosenFile& file, const files::FileStamp& stamp);
// The refusal of a save over the file when another program replaced or wrote it since this
// program last opened or saved it; nothing for a file it has not opened or saved, or that is gone.
// Takes the lock.
std::optional<CmdError> changed_by_other(AppState& state, const files::ChosenFile& file);

// Writes `text` as the file at `path` (chosen_file), replacing what stands there, unless another
// program changed that file since this program last opened or saved it; remembers what it wrote.
CmdResult<Unit> save_text_to_chosen(AppState& state, const CallContext& context, const std::string& path,
                                    std::string_view text);

// A failure of the file system as the commands answer it: the io case with its text.
inline CmdError io_error(files::FileError e) { return CmdError::io(std::move(e.text)); }

}  // namespace cv::app
