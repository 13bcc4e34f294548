#pragma once
// pattern_generate, pattern_recolor and pattern_set_symbol: their argument records, readers,
// bodies and rows.

#include <cstdint>
#include <span>
#include <string>

#include "commands/command_row.hpp"
#include "commands/error.hpp"
#include "cv/json.hpp"
#include "cv/quantize_params.hpp"
#include "state/app_state.hpp"

namespace cv::app {

struct PatternGenerateArgs {
  std::string doc_id;
  QuantizeParams params;
};

struct PatternRecolorArgs {
  std::string doc_id;
  std::string from_code;
  std::string to_code;
};

struct PatternSetSymbolArgs {
  std::string doc_id;
  std::string code;
  std::string symbol;
};

json::Read<PatternGenerateArgs> read_pattern_generate_args(const json::Value& v);
json::Read<PatternRecolorArgs> read_pattern_recolor_args(const json::Value& v);
json::Read<PatternSetSymbolArgs> read_pattern_set_symbol_args(const json::Value& v);

CmdResult<std::string> pattern_generate(AppState& state, PatternGenerateArgs args);
CmdResult<std::string> pattern_recolor(AppState& state, PatternRecolorArgs args);
CmdResult<std::string> pattern_set_symbol(AppState& state, PatternSetSymbolArgs args);

// The largest chart side that pattern_generate accepts.
inline constexpr std::uint32_t kMaxChartSide = 2000;

// The rows of these commands in the command table.
std::span<const CommandRow> pattern_cmds_rows();

}  // namespace cv::app
