#pragma once
// The only shared state of the program: the open image documents, keyed by document id, behind
// one mutex. Commands lock it to look up, copy, insert or replace document data and unlock before
// heavy work, except for the work that must see the documents as one whole: project_save
// serialises its whole project under the lock (photographs included), image_transform turns the
// chart (its images are turned outside it), pattern_recolor and pattern_set_symbol edit the
// chart, and export_pdf copies (at worst decodes) its thumbnail source there. No command removes
// a document.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/files.hpp"
#include "cv/image.hpp"
#include "cv/pattern.hpp"
#include "cv/quantize_params.hpp"

namespace cv {
struct PreprocessedImage;
}

namespace cv::app {

// The longer side of a working image is at most this many pixels when an import or a chart
// generation makes it.
inline constexpr std::uint32_t kWorkingImageMaxSide = 1024;

// The fabric count (stitches per inch) of an imported document.
inline constexpr std::uint32_t kDefaultFabricCount = 14;

// A document's chart, made (make_pattern) once, when it is stored: a generated chart, a project
// layer's, one that a single-image file brought. Its edits keep what was checked. A chart that such
// a file brought and that could not be made is held as it was read, with the fault it was refused
// for: it is shown and saved again as it came, and every command that would use it is refused.
class StoredChart {
 public:
  StoredChart() = default;
  StoredChart(std::optional<Pattern> chart);  // NOLINT(google-explicit-constructor): storing makes it
  StoredChart(Pattern chart) : StoredChart(std::optional<Pattern>(std::move(chart))) {}

  explicit operator bool() const { return chart_.has_value(); }
  // The chart as held, made or not: for replies and files.
  const Pattern& operator*() const { return *chart_; }
  const Pattern* operator->() const { return &*chart_; }
  const std::optional<Pattern>& held() const { return chart_; }
  // Why a chart that was read could not be made; null for a made chart and for none.
  const PatternFault* fault() const { return fault_ ? &*fault_ : nullptr; }
  // The made chart, to be edited in place; null when there is none or it could not be made.
  Pattern* made() { return chart_ && !fault_ ? &*chart_ : nullptr; }

  bool operator==(const StoredChart& o) const { return chart_ == o.chart_; }

 private:
  std::optional<Pattern> chart_;
  std::optional<PatternFault> fault_;
};

struct OpenDocument {
  std::vector<std::uint8_t> source_bytes;  // the encoded image file (possibly empty)
  std::string mime_type;                   // of source_bytes, e.g. "image/png"
  // The size in pixels of the picture in source_bytes, as it was last decoded; for a picture a
  // file brought and that has not been decoded (or cannot be), the size that file stored.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  StoredChart pattern;  // the chart, once generated or opened
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> on_disk_path;
  QuantizeParams params;
  std::uint32_t fabric_count = kDefaultFabricCount;
  // Shared, read-only caches: replaced whole, never changed in place.
  std::shared_ptr<const DecodedImage> working_image;
  std::shared_ptr<const PreprocessedImage> preprocessed;
  // Grows by one whenever the image (source, working image and chart geometry) is replaced, so
  // that work started on an older image can tell that its result is stale.
  std::uint64_t image_revision = 0;
};

// What a new document is opened with besides its image.
struct DocumentInfo {
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> on_disk_path;
  std::uint32_t fabric_count = kDefaultFabricCount;
};

// A new document: the encoded image with its MIME type, settings and chart, and the working image
// when one was decoded already (null: chart generation decodes the source when it needs it). It
// has no pre-processed buffer yet.
OpenDocument new_document(std::vector<std::uint8_t> source_bytes, std::string mime_type, QuantizeParams params,
                          StoredChart pattern, DocumentInfo info, std::shared_ptr<const DecodedImage> working_image);

struct AppState {
  std::mutex mutex;
  std::map<std::string, OpenDocument, std::less<>> documents;
  // The project files this program last opened or saved, at their canonical paths, as it read or
  // left them: a save over one that another program has changed since is refused.
  std::map<std::string, files::FileStamp, std::less<>> files_seen;

  // Called, when set, by the commands that work in two locked phases, between the phases and
  // without the lock held, with the command's name. Tests use it to force overlapping calls.
  std::function<void(std::string_view command)> between_phases;
};

// Inserts a document under `id` and returns the id it is held under. A document already held
// under that id is never replaced: the new one then gets a fresh id from `fresh_id` (ids made by
// new_doc_id never repeat, so this does not happen in practice). The caller holds the lock.
std::string insert_document(AppState& state, std::string id, OpenDocument doc,
                            const std::function<std::string()>& fresh_id);

// The document held under `id`, or null. The caller holds the lock.
OpenDocument* find_document(AppState& state, std::string_view id);

}  // namespace cv::app
