// pattern_generate, pattern_recolor and pattern_set_symbol.

#include "commands/pattern_cmds.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "commands/reply_records.hpp"
#include "commands/error.hpp"
#include "commands/document_support.hpp"
#include "cv/image.hpp"
#include "cv/json.hpp"
#include "cv/palette.hpp"
#include "cv/chart_build.hpp"
#include "cv/preprocess.hpp"
#include "cv/quantize.hpp"
#include "cv/quantize_params.hpp"
#include "cv/utf8.hpp"
#include "state/app_state.hpp"

namespace cv::app {

namespace {

// The arguments of pattern_generate: the id of an open document and the settings it is charted
// with.
struct PatternGenerateArgs {
  std::string doc_id;
  QuantizeParams params;
};

struct PatternRecolorArgs {
  std::string doc_id;
  std::string from_code;
  std::string to_code;
};

// Only the first character of `symbol` is used; an empty one is refused.
struct PatternSetSymbolArgs {
  std::string doc_id;
  std::string code;
  std::string symbol;
};

// The largest chart side that pattern_generate accepts.
constexpr std::uint32_t kMaxChartSide = 2000;

// Both fields are required; a field that fails to read ends the read with that field's error.
json::Read<PatternGenerateArgs> read_pattern_generate_args(const json::Value& v) {
  PatternGenerateArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("params", true, &a.params, [](const json::Value& x) { return params_from_json(x); }),
  };
  if (auto e = json::read_record(v, "struct PatternGenerateArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<PatternRecolorArgs> read_pattern_recolor_args(const json::Value& v) {
  PatternRecolorArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("from_code", true, &a.from_code, json::read_string),
      json::field("to_code", true, &a.to_code, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternRecolorArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<PatternSetSymbolArgs> read_pattern_set_symbol_args(const json::Value& v) {
  PatternSetSymbolArgs a;
  const json::Field fields[] = {
      json::field("doc_id", true, &a.doc_id, json::read_string),
      json::field("code", true, &a.code, json::read_string),
      json::field("symbol", true, &a.symbol, json::read_string),
  };
  if (auto e = json::read_record(v, "struct PatternSetSymbolArgs", fields)) return err(std::move(*e));
  return a;
}

// A kept buffer serves new params when it was made for the same chart size, the same
// adjustments (compared as floats: 0.0 equals -0.0, NaN never matches) and filter.
bool buffer_fits(const PreprocessedImage& b, const EngineParams& p) {
  return b.width == p.width() && b.height == p.height() && b.brightness == p.brightness() &&
         b.contrast == p.contrast() && b.saturation == p.saturation() && b.resize_filter == p.resize_filter();
}

// Takes what it needs from the document under the lock, does the decoding, preprocessing and
// quantising without it, then stores the result under the lock again. If the image changed in
// between, it starts over.
CmdResult<std::string> pattern_generate(AppState& state, PatternGenerateArgs args) {
  const QuantizeParams& params = args.params;
  // Each side is checked on its own: 2000 × 2001 is refused, 2000 × 2000 passes.
  if (params.width > kMaxChartSide || params.height > kMaxChartSide) {
    return err(CmdError::invalid("chart size " + std::to_string(params.width) + " × " + std::to_string(params.height) +
                                 " exceeds " + std::to_string(kMaxChartSide) + " × " + std::to_string(kMaxChartSide) +
                                 " stitches"));
  }
  const EngineParams engine = engine_params(params);
  // Goes round again only when the document's image revision changed between the two holds of the
  // lock.
  for (;;) {
    std::shared_ptr<const PreprocessedImage> buffer;
    std::shared_ptr<const DecodedImage> working;
    std::optional<std::vector<std::uint8_t>> source;
    std::uint64_t revision = 0;
    {
      std::lock_guard lock(state.mutex);
      OpenDocument* doc = find_document(state, args.doc_id);
      if (!doc) return err(CmdError::not_found(args.doc_id));
      doc->params = params;
      // A buffer kept from an earlier run with matching settings skips decoding and preprocessing.
      if (doc->preprocessed && buffer_fits(*doc->preprocessed, engine)) buffer = doc->preprocessed;
      working = doc->working_image;
      // The source bytes are copied out only when there is neither a working image nor a usable
      // buffer, so only then is the source decoded.
      if (!working && !buffer) source = doc->source_bytes;
      revision = doc->image_revision;
    }

    std::optional<std::array<std::uint32_t, 2>> decoded_size;
    if (source) {
      auto decoded = decode_image(*source);
      if (!decoded) return err(CmdError::image(decoded.error().message));
      // The copied bytes are dropped before the working image is built, so both are not held at
      // once.
      source.reset();
      // The size as decoded, before to_working_image, is what the document records as its source
      // size.
      decoded_size = {decoded->width, decoded->height};
      working = std::make_shared<const DecodedImage>(to_working_image(std::move(decoded).value()));
    }
    if (!buffer) {
      // With no buffer and no source this case cannot be rebuilt, so it is refused.
      if (!working) return err(CmdError::invalid("missing working image"));
      buffer = std::make_shared<const PreprocessedImage>(preprocess(*working, engine));
    }
    auto quantized = quantize_from_oklab(*buffer, engine, runtime_for_brand(params.brand));
    auto made = from_quantized(std::move(quantized), params.brand);
    // The quantiser labels every cell with one of its threads: not refused in practice.
    if (!made) return err(CmdError::invalid(describe(made.error(), "generated chart")));
    Pattern chart = std::move(made).value();

    // A hook that runs, if set, between the work outside the lock and the second hold of it.
    if (state.between_phases) state.between_phases("pattern_generate");

    // The reply is the chart as made here: written before the document takes the chart over.
    std::string reply = chart_reply(chart);

    {
      std::lock_guard lock(state.mutex);
      OpenDocument* doc = find_document(state, args.doc_id);
      // A document closed meanwhile gets not_found, and the chart just made is dropped.
      if (!doc) return err(CmdError::not_found(args.doc_id));
      // A transform replaced the image meanwhile: this chart and its buffer were made from the
      // image as it was before. Storing them would leave the chart turned differently from the
      // image, so generate again from the current one.
      if (doc->image_revision != revision) continue;
      // A working image that was already null because a kept buffer was used leaves the document's
      // field as it was.
      if (working) doc->working_image = working;
      if (decoded_size) {
        doc->source_width = (*decoded_size)[0];
        doc->source_height = (*decoded_size)[1];
      }
      // The buffer is stored even if it was the one kept, so a later call with the same settings
      // can reuse it.
      doc->preprocessed = buffer;
      doc->pattern = std::move(chart);
      // Another generation with other settings may have stored its params since the first hold
      // of the lock: the chart stored last brings its own settings, so the document's chart,
      // buffer and params always belong together.
      doc->params = params;
    }
    return reply;
  }
}

// The chart is edited and copied into `dto` under the lock; the reply text is written outside it
// from that copy.
CmdResult<std::string> pattern_recolor(AppState& state, PatternRecolorArgs args) {
  PatternDto dto;
  {
    std::lock_guard lock(state.mutex);
    auto stored = stored_chart_to_edit(state, args.doc_id);
    if (!stored) return err(std::move(stored).error());
    Pattern& chart = **stored;
    // Pattern::recolor decides what it refuses; the message clips both codes, since they may be
    // any length.
    if (!chart.recolor(args.from_code, args.to_code)) {
      return err(CmdError::invalid("recolor failed: from " + utf8::clipped(args.from_code) + " to " +
                                   utf8::clipped(args.to_code)));
    }
    dto = PatternDto::from(chart);
  }
  return chart_reply(dto.chart);
}

// Gives a thread a new symbol; a thread that already had that symbol takes the old one in
// exchange.
CmdResult<std::string> pattern_set_symbol(AppState& state, PatternSetSymbolArgs args) {
  if (args.symbol.empty()) return err(CmdError::invalid("empty symbol"));
  // A symbol whose first character cannot be read becomes '?'; "ab" gives 'a'.
  const char32_t symbol = utf8::first(args.symbol).value_or(U'?');
  PatternDto dto;
  {
    std::lock_guard lock(state.mutex);
    auto stored = stored_chart_to_edit(state, args.doc_id);
    if (!stored) return err(std::move(stored).error());
    Pattern& chart = **stored;
    auto& palette = chart.palette;
    PatternThread* target = nullptr;
    // The first thread in the palette with this code is the one changed.
    for (auto& t : palette) {
      if (t.code == args.code) {
        target = &t;
        break;
      }
    }
    if (!target) return err(CmdError::invalid("unknown thread " + utf8::clipped(args.code)));
    // For example, if A has '★' and B has '●', giving A '●' gives B '★'. Giving A its own symbol
    // changes nothing.
    for (auto& t : palette) {
      if (t.symbol == symbol) {
        if (&t != target) t.symbol = target->symbol;
        break;
      }
    }
    target->symbol = symbol;
    dto = PatternDto::from(chart);
  }
  return chart_reply(dto.chart);
}

// All three commands run as tasks. pattern_generate reports errors of the Image kind, the other
// two of the InvalidRequest kind.
constexpr CommandRow kRows[] = {
    {"pattern_generate", "args", Runs::Task, CmdErrorKind::Image,
     decode_and_run<read_pattern_generate_args, pattern_generate>},
    {"pattern_recolor", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_pattern_recolor_args, pattern_recolor>},
    {"pattern_set_symbol", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_pattern_set_symbol_args, pattern_set_symbol>},
};

}  // namespace

std::span<const CommandRow> pattern_cmds_rows() { return kRows; }

}  // namespace cv::app
