// dmc_palette and palette_for_brand: a brand's whole catalogue, answered at once;
// thread_equivalents: the cross-brand equivalents of a brand's codes.

#include "commands/palette_cmds.hpp"

#include <string>
#include <vector>

#include "commands/reply_records.hpp"
#include "commands/error.hpp"
#include "commands/argument_readers.hpp"
#include "cv/brand.hpp"
#include "cv/color.hpp"
#include "cv/equivalents.hpp"
#include "cv/json.hpp"
#include "cv/palette.hpp"
#include "cv/pattern.hpp"
#include "state/app_state.hpp"

namespace cv::app {

namespace {

struct PaletteForBrandArgs {
  Brand brand = Brand::Dmc;
};

// The codes are looked up in `brand`'s column of the cross-reference table and its catalogue.
struct ThreadEquivalentsArgs {
  Brand brand = Brand::Dmc;
  std::vector<std::string> codes;
};

// One entry of a catalogue reply (dmc_palette, palette_for_brand).
struct PaletteEntryDto {
  std::string code;
  std::string name;
  Srgb rgb;
};

// One entry of the thread_equivalents reply: the code as it was asked for, and its equivalents.
struct ThreadEquivalentsDto {
  std::string code;
  std::vector<EquivalentOwned> equivalents;
};

json::Out to_json(const PaletteEntryDto& e) {
  json::Out o = json::Out::object();
  o["code"] = e.code;
  o["name"] = e.name;
  o["rgb"] = rgb_to_json(e.rgb);
  return o;
}

json::Out to_json(const ThreadEquivalentsDto& e) {
  json::Out o = json::Out::object();
  o["code"] = e.code;
  o["equivalents"] = equivalents_to_json(e.equivalents);
  return o;
}

// The palette reply: a JSON array of entries.
std::string palette_reply(const std::vector<PaletteEntryDto>& entries) {
  json::Out arr = json::Out::array();
  for (const auto& e : entries) arr.push_back(to_json(e));
  return json::dump_compact(arr);
}

json::Read<PaletteForBrandArgs> read_palette_for_brand_args(const json::Value& v) {
  PaletteForBrandArgs a;
  const json::Field fields[] = {json::field("brand", true, &a.brand, read_brand_name)};
  if (auto e = json::read_record(v, "struct PaletteForBrandArgs", fields)) return err(std::move(*e));
  return a;
}

json::Read<ThreadEquivalentsArgs> read_thread_equivalents_args(const json::Value& v) {
  ThreadEquivalentsArgs a;
  const json::Field fields[] = {
      json::field("brand", true, &a.brand, read_brand_name),
      json::field("codes", true, &a.codes,
                  [](const json::Value& x) { return json::read_seq<std::string>(x, json::read_string); }),
  };
  if (auto e = json::read_record(v, "struct ThreadEquivalentsArgs", fields)) return err(std::move(*e));
  return a;
}

std::string catalogue_reply(Brand brand) {
  std::vector<PaletteEntryDto> entries;
  for (auto& c : runtime_for_brand(brand)) {
    entries.push_back(PaletteEntryDto{std::move(c.code), std::move(c.name), c.rgb});
  }
  return palette_reply(entries);
}

std::string dmc_palette() { return catalogue_reply(Brand::Dmc); }

std::string palette_for_brand(const PaletteForBrandArgs& args) { return catalogue_reply(args.brand); }

// Threads that reach a chart without the engine (painted, typed, stamped from a catalogue) get the
// same equivalents a generated chart gives its threads, from the one cross-reference table. A
// code that neither the table nor the catalogue knows has none; that is an answer, not a failure.
CmdResult<std::string> thread_equivalents(AppState&, ThreadEquivalentsArgs args) {
  if (args.codes.size() > kMaxEquivalentCodes) {
    return err(CmdError::invalid("too many codes: " + std::to_string(args.codes.size()) + " (at most " +
                                 std::to_string(kMaxEquivalentCodes) + ")"));
  }
  for (const std::string& code : args.codes) {
    if (code.size() > kMaxThreadCodeBytes) {
      return err(CmdError::invalid("thread code of " + std::to_string(code.size()) + " bytes (at most " +
                                   std::to_string(kMaxThreadCodeBytes) + ")"));
    }
  }
  json::Out reply = json::Out::array();
  for (std::string& code : args.codes) {
    ThreadEquivalentsDto entry{.code = std::move(code), .equivalents = {}};
    entry.equivalents = equivalents_owned(args.brand, entry.code);
    reply.push_back(to_json(entry));
  }
  return reply_text(std::move(reply));
}

// The catalogue commands take no state and cannot fail.
CmdResult<std::string> dmc_palette_body(AppState&) { return dmc_palette(); }
CmdResult<std::string> palette_for_brand_body(AppState&, PaletteForBrandArgs args) { return palette_for_brand(args); }

constexpr CommandRow kRows[] = {
    {"dmc_palette", "", Runs::AtOnce, CmdErrorKind::InvalidRequest, run_bare<dmc_palette_body>},
    {"palette_for_brand", "args", Runs::AtOnce, CmdErrorKind::InvalidRequest,
     decode_and_run<read_palette_for_brand_args, palette_for_brand_body>},
    {"thread_equivalents", "args", Runs::Task, CmdErrorKind::InvalidRequest,
     decode_and_run<read_thread_equivalents_args, thread_equivalents>},
};

}  // namespace

std::span<const CommandRow> palette_cmds_rows() { return kRows; }

}  // namespace cv::app
