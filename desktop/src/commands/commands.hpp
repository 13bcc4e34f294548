#pragma once
// The bodies of the sixteen named commands. Each takes the shared state and its decoded argument
// record and returns the reply as compact JSON text, or the command's error.

#include <string>

#include "commands/args.hpp"
#include "commands/error.hpp"
#include "state/app_state.hpp"

namespace cv::app {

// Answered at once by the dispatcher.
std::string dmc_palette();
std::string palette_for_brand(const PaletteForBrandArgs& args);
CmdResult<std::string> materials_calculate(AppState& state, MaterialsCalcArgs args);

// Run as tasks.
CmdResult<std::string> thread_equivalents(AppState& state, ThreadEquivalentsArgs args);
CmdResult<std::string> image_import(AppState& state, ImageImportArgs args);
CmdResult<std::string> image_import_path(AppState& state, ImageImportPathArgs args);
CmdResult<std::string> image_transform(AppState& state, ImageTransformArgs args);
CmdResult<std::string> pattern_generate(AppState& state, PatternGenerateArgs args);
CmdResult<std::string> pattern_recolor(AppState& state, PatternRecolorArgs args);
CmdResult<std::string> pattern_set_symbol(AppState& state, PatternSetSymbolArgs args);
CmdResult<std::string> document_new(AppState& state);
CmdResult<std::string> document_open(AppState& state, std::string path);
CmdResult<std::string> document_save(AppState& state, DocumentSaveArgs args);
CmdResult<std::string> project_open(AppState& state, ProjectOpenArgs args);
CmdResult<std::string> project_save(AppState& state, ProjectSaveArgs args);
CmdResult<std::string> export_pdf(AppState& state, ExportPdfArgs args);

// What thread_equivalents answers in one call: a chart's threads are a few hundred at most, and a
// catalogue code a few letters; the bounds keep one call from holding a worker for long.
inline constexpr std::size_t kMaxEquivalentCodes = 1024;
inline constexpr std::size_t kMaxThreadCodeBytes = 64;

// The largest chart side that pattern_generate accepts.
inline constexpr std::uint32_t kMaxChartSide = 2000;

}  // namespace cv::app
