/*
 * Helpers that command bodies share around documents and files. new_doc_id and register_with_reply
 * give a document its id and keep the reply's id equal to the one actually held. The chart helpers
 * make a read chart before use and refuse a stored one that could not be made. chosen_file,
 * remember_file, changed_by_other and save_text_to_chosen work together so that a save refuses to
 * overwrite a file another program changed since this program last read or wrote it.
 */
#include "commands/document_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "cv/base64.hpp"
#include "cv/json.hpp"
#include "cv/utf8.hpp"

namespace cv::app {

std::string new_doc_id() {
  static std::atomic<std::uint64_t> last{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch gives a negative count, clamped to 0 so the id still follows the
  // previous one.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::uint64_t candidate = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint64_t prev = last.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // The clock value is taken only when it passes the last id, else the last id plus one: with
    // last at 100, a clock reading of 100 gives 101. A failed exchange reloads prev and retries,
    // so concurrent callers never share an id.
    next = candidate > prev ? candidate : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return "doc-" + std::to_string(next);
}

std::string register_with_reply(AppState& state, std::string id, OpenDocument doc, std::string reply) {
  std::string held;
  {
    std::lock_guard lock(state.mutex);
    held = insert_document(state, id, std::move(doc), new_doc_id);
  }
  if (held != id) {
    // The reply begins with {"id": and the quoted id; with doc-5 held as doc-6, the seven
    // characters of "doc-5" at offset 6 are replaced by "doc-6".
    constexpr std::size_t kIdAt = 6;  // after {"id":
    reply.replace(kIdAt, json::quote(id).size(), json::quote(held));
  }
  return reply;
}

void append_preview_data_url(std::string& out, std::span<const std::uint8_t> bytes, std::string_view mime) {
  out += "data:";
  out += mime;
  out += ";base64,";
  // The text is sized to the encoded length first and then encoded in place, with no separate
  // base64 string.
  const std::size_t at = out.size();
  out.resize(at + base64::encoded_size(bytes.size()));
  base64::encode_to(bytes, out.data() + at);
}

std::string make_preview_data_url(std::span<const std::uint8_t> bytes, std::string_view mime) {
  std::string out;
  append_preview_data_url(out, bytes, mime);
  return out;
}

std::optional<std::string> file_name_of(std::string_view path) {
  // Trailing separators do not count ("dir/pic.png/" names pic.png); "." and ".." are no names.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return utf8::sanitize(last);
}

std::string title_from_filename(const std::optional<std::string>& filename) {
  if (!filename) return "Untitled";
  auto name = file_name_of(*filename);
  if (!name) return "Untitled";
  const auto dot = name->rfind('.');
  // A dot at position 0 keeps a hidden name whole; otherwise the text from the last dot on is
  // dropped.
  if (dot == std::string::npos || dot == 0) return *name;
  return name->substr(0, dot);
}

ImageBody image_body_of(const OpenDocument& doc, const std::string& stamp) {
  ImageBody body;
  body.source.data = doc.source_bytes;
  body.source.mime_type = doc.mime_type;
  body.source.width = doc.source_width;
  body.source.height = doc.source_height;
  body.source.imported_at = stamp;
  body.params = doc.params;
  body.pattern = doc.pattern.held();
  return body;
}

DecodedImage to_working_image(DecodedImage image) {
  if (std::max(image.width, image.height) > kWorkingImageMaxSide) return fit_within(image, kWorkingImageMaxSide);
  return image;
}

CmdResult<Pattern> chart_made_from(Pattern read, std::string_view name) {
  auto made = make_pattern(read.width, read.height, std::move(read.cells), std::move(read.palette), read.brand);
  if (!made) return err(CmdError::invalid(describe(made.error(), name)));
  return std::move(made).value();
}

std::optional<CmdError> unmade_chart_refusal(const OpenDocument& doc) {
  if (const PatternFault* fault = doc.pattern.fault()) return CmdError::invalid(describe(*fault, "stored chart"));
  return std::nullopt;
}

CmdResult<DocumentChart> composed_or_stored_chart(AppState& state, std::string_view doc_id,
                                                  std::optional<Pattern>& composed) {
  const OpenDocument* doc = find_document(state, doc_id);
  if (!doc) return err(CmdError::not_found(std::string(doc_id)));
  // The document must exist even when a composed chart is sent; the composed chart is moved out,
  // leaving the caller's optional holding a moved-from value.
  if (composed) return DocumentChart{doc, std::move(*composed)};
  if (!doc->pattern) return err(CmdError::invalid("pattern not generated yet"));
  if (auto refused = unmade_chart_refusal(*doc)) return err(std::move(*refused));
  // The stored chart is copied, so the caller may change its copy without touching the document.
  return DocumentChart{doc, *doc->pattern};
}

CmdResult<Pattern*> stored_chart_to_edit(AppState& state, std::string_view doc_id) {
  OpenDocument* doc = find_document(state, doc_id);
  if (!doc) return err(CmdError::not_found(std::string(doc_id)));
  if (!doc->pattern) return err(CmdError::invalid("pattern not generated yet"));
  if (auto refused = unmade_chart_refusal(*doc)) return err(std::move(*refused));
  return doc->pattern.made();
}

std::map<std::string_view, std::size_t> code_positions(const Pattern& chart) {
  std::map<std::string_view, std::size_t> out;
  // Assignment overwrites, so the last occurrence of a repeated code wins.
  for (std::size_t i = 0; i < chart.palette.size(); ++i) out[chart.palette[i].code] = i;
  return out;
}

CmdResult<std::shared_ptr<const files::ChosenFile>> chosen_file(const CallContext& context, const std::string& path) {
  // The window's checked file is reused only when it was asked for this very path; any other path
  // is resolved afresh.
  if (context.file && context.file->asked == path) return context.file;
  auto resolved = files::resolve_path(path);
  if (!resolved) return err(io_error(std::move(resolved).error()));
  return std::shared_ptr<const files::ChosenFile>(std::make_shared<files::ChosenFile>(std::move(*resolved)));
}

void remember_file(AppState& state, const files::ChosenFile& file, const files::FileStamp& stamp) {
  std::lock_guard lock(state.mutex);
  state.files_seen.insert_or_assign(file.path, stamp);
}

std::optional<CmdError> changed_by_other(AppState& state, const files::ChosenFile& file) {
  if (!file.exists) return std::nullopt;
  const files::FileStamp now = files::stamp_of(file.st);
  std::lock_guard lock(state.mutex);
  const auto seen = state.files_seen.find(file.path);
  if (seen == state.files_seen.end() || seen->second == now) return std::nullopt;
  return CmdError::io(files::changed_by_other_text(seen->second, now));
}

CmdResult<Unit> save_text_to_chosen(AppState& state, const CallContext& context, const std::string& path,
                                    std::string_view text) {
  auto file = chosen_file(context, path);
  if (!file) return err(std::move(file).error());
  // The check comes before writing and the new stamp is remembered after it, so a later save
  // compares against this program's own write.
  if (auto changed = changed_by_other(state, **file)) return err(std::move(*changed));
  auto written = files::write_file_replacing(
      **file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return err(io_error(std::move(written).error()));
  remember_file(state, **file, *written);
  return Unit{};
}

}  // namespace cv::app
